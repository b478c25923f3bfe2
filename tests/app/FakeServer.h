#pragma once

#include "app/ServerControl.h"
#include "socket/IdException.h"

#include <optional>
#include <string>
#include <vector>

namespace quillet {

// Records what the form logic asks of its server, and fails on request.
class TFakeServer : public TServerControl {
public:
  void ClearBindings() override { FCalls.push_back("ClearBindings"); }
  void SetDefaultPort(int AValue) override {
    FCalls.push_back("SetDefaultPort " + std::to_string(AValue));
  }
  void SetActive(bool AValue) override {
    FCalls.push_back(AValue ? "SetActive true" : "SetActive false");
    const std::optional<std::string>& failure = AValue ? FStartFailure : FStopFailure;
    if (failure && FFailureCode != 0) {
      throw EIdSocketError(FFailureCode, *failure);
    }
    if (failure) {
      throw EIdException(*failure);
    }
    FActive = AValue;
  }
  bool Active() const override { return FActive; }
  int BoundPort() const override { return FBoundPort; }

  std::vector<std::string> FCalls;
  std::optional<std::string> FStartFailure;
  std::optional<std::string> FStopFailure;
  // Nonzero: failures are socket errors with this Winsock number.
  int FFailureCode = 0;
  int FBoundPort = 0;

private:
  bool FActive = false;
};

} // namespace quillet
