/*
 * Gives each test a TIdTCPConnection that owns a scripted in-memory transport. Status and
 * disconnect events are logged as text, in order, and each work event's count is stored, so tests
 * can compare exactly what the connection reported.
 */
#pragma once

#include "MemoryIOHandler.h"
#include "connection/IdTCPConnection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {

// A connection that owns an in-memory transport, with a log of its events.
class ConnectionFixture : public ::testing::Test {
protected:
  ConnectionFixture() {
    // The handler is already built here, because members are initialised before the constructor
    // body runs.
    FConn.SetIOHandler(FHandler);
    FConn.SetOwnsIOHandler(true);
    // Each status is logged with its text only, for example "status Disconnected.".
    FConn.OnStatus = [this](TIdComponent*, TIdStatus, const std::string& AText) {
      FLog.push_back("status " + AText);
    };
    FConn.OnDisconnected = [this](TIdTCPConnection*) { FLog.push_back("disconnected"); };
    FConn.OnWork = [this](TIdComponent*, TWorkMode, std::int32_t ACount) {
      FWork.push_back(ACount);
    };
  }

  // Copies the unread part of the connection's input buffer, so tests can see what stays buffered.
  std::string Unread() {
    return std::string(FConn.PendingInput().DataStart(),
                       static_cast<std::size_t>(FConn.PendingInput().UnreadSize()));
  }

  TIdTCPConnection FConn;
  TMemoryIOHandler* FHandler = new TMemoryIOHandler(); // owned by FConn
  std::vector<std::string> FLog;
  // Counts from OnWork, in the order they were reported.
  std::vector<std::int32_t> FWork;
};

} // namespace quillet
