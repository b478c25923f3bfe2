#pragma once

#include <csignal>

namespace quillet {

// SIGINT and SIGTERM as readable events: they are blocked in the calling thread, and in
// every thread it starts afterwards, and read from a signalfd, so that no work is done in
// a signal handler. Make it before any other thread exists.
class TStopSignals {
public:
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Blocks until one of the two signals arrives and returns its number.
  int Wait();

private:
  int FHandle = -1;
  sigset_t FOldMask;
};

} // namespace quillet
