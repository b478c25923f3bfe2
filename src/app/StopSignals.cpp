/*
 * Turns SIGINT and SIGTERM into reads on a signalfd. The constructor blocks both signals and opens
 * the descriptor, Wait reads one event, and the destructor closes the descriptor and restores the
 * saved mask.
 */
#include "app/StopSignals.h"

#include "platform/Exception.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quillet {

TStopSignals::TStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The previous mask is saved so that both the failure path and the destructor restore it
  // exactly.
  pthread_sigmask(SIG_BLOCK, &signals, &FOldMask);
  FHandle = signalfd(-1, &signals, SFD_CLOEXEC);
  if (FHandle < 0) {
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    throw Exception(Format("Cannot watch for stop signals: %s", std::strerror(error)));
  }
}

TStopSignals::~TStopSignals() {
  close(FHandle);
  pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
}

int TStopSignals::Wait() {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = read(FHandle, &info, sizeof info);
    // Only a whole signalfd_siginfo counts; an interrupted read loops, and any other error raises.
    if (got == static_cast<ssize_t>(sizeof info)) {
      return static_cast<int>(info.ssi_signo);
    }
    if (got < 0 && errno != EINTR) {
      throw Exception(Format("Cannot read a stop signal: %s", std::strerror(errno)));
    }
  }
}

} // namespace quillet
