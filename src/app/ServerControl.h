#pragma once

namespace quillet {

// What the window's logic needs of its HTTP server, and nothing more. The real server is
// reached through an adapter; tests use a fake.
class TServerControl {
public:
  virtual ~TServerControl() = default;
  // Removes and destroys every binding; a destroyed binding closes its socket.
  virtual void ClearBindings() = 0;
  // The port a binding made by activation gets; no check is made here.
  virtual void SetDefaultPort(int AValue) = 0;
  // Raises on failure; Active keeps its old value then.
  virtual void SetActive(bool AValue) = 0;
  virtual bool Active() const = 0;
  // The port the server listens on while active: the one the system chose for port 0.
  virtual int BoundPort() const = 0;
};

} // namespace quillet
