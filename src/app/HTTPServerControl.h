#pragma once

#include "app/ServerControl.h"
#include "http/IdHTTPServer.h"

namespace quillet {

// The window's HTTP server with the settings the window stores for it (no bindings, no
// command handlers or reply texts, no greeting, reused sockets off); every other setting
// keeps its class default. The owner binds OnCommandGet before the first Start.
class THTTPServerControl : public TServerControl {
public:
  THTTPServerControl();

  void ClearBindings() override;
  void SetDefaultPort(int AValue) override;
  void SetActive(bool AValue) override;
  bool Active() const override;
  // The first binding's port while active; 0 otherwise.
  int BoundPort() const override;

  TIdHTTPServer& IdHTTPServer1() { return FIdHTTPServer1; }

private:
  TIdHTTPServer FIdHTTPServer1;
};

} // namespace quillet
