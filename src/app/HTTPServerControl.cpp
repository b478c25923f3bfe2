/*
 * Adapts one owned TIdHTTPServer to the TServerControl interface, passing binding removal, default
 * port and activation straight through to it and reading the bound port back from its first
 * binding.
 */
#include "app/HTTPServerControl.h"

namespace quillet {

THTTPServerControl::THTTPServerControl() {
  // The other stored settings are the class defaults already.
  FIdHTTPServer1.SetReuseSocket(rsFalse);
}

void THTTPServerControl::ClearBindings() {
  FIdHTTPServer1.Bindings().Clear();
}

void THTTPServerControl::SetDefaultPort(int AValue) {
  FIdHTTPServer1.SetDefaultPort(AValue);
}

void THTTPServerControl::SetActive(bool AValue) {
  FIdHTTPServer1.SetActive(AValue);
}

bool THTTPServerControl::Active() const {
  return FIdHTTPServer1.Active();
}

int THTTPServerControl::BoundPort() const {
  auto& server = const_cast<TIdHTTPServer&>(FIdHTTPServer1);
  // An inactive server and an active one with no binding both report 0, and only the first
  // binding's port is ever read.
  if (!server.Active() || server.Bindings().Count() == 0) {
    return 0;
  }
  return server.Bindings().Items(0)->Port();
}

} // namespace quillet
