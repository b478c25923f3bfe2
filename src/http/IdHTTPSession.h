#pragma once

#include "core/IdThread.h"
#include "platform/Component.h"
#include "platform/DateTime.h"
#include "platform/StringList.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class TIdHTTPSession;
class TIdHTTPCustomSessionList;

using TOnSessionStartEvent = std::function<void(TIdHTTPSession* Sender)>;
using TOnSessionEndEvent = std::function<void(TIdHTTPSession* Sender)>;

// The name of the cookie that carries a session's identifier.
inline constexpr const char* GSessionIDCookie = "IDHTTPSESSIONID";

// Per-client state kept between requests. Sessions are shared: the list and every request
// that uses a session hold a reference, so ending a session never frees it under a request.
class TIdHTTPSession {
public:
  // Both fire the owner's OnSessionStart, before the session is in any list.
  explicit TIdHTTPSession(TIdHTTPCustomSessionList* AOwner);
  TIdHTTPSession(TIdHTTPCustomSessionList* AOwner, std::string ASessionID, std::string ARemoteIP);
  // A session that still has an owner list ends here (OnSessionEnd) and leaves the list.
  virtual ~TIdHTTPSession();
  TIdHTTPSession(const TIdHTTPSession&) = delete;
  TIdHTTPSession& operator=(const TIdHTTPSession&) = delete;

  // Idle for longer than the owner list's SessionTimeout. A session without an owner list
  // has no timeout and never expires by itself.
  virtual bool IsExpired();
  // Fires the owner list's OnSessionEnd, when there is an owner list.
  virtual void FireSessionEnd();

  // Not guarded by the server: handlers that share a session take Guard around its use.
  TStringList& Variables() { return FVariables; }
  TDateTime LastAccess() const { return FLastAccess.load(); }
  void SetLastAccess(TDateTime AValue) { FLastAccess.store(AValue); }
  std::recursive_mutex& Guard() { return FGuard; }
  // Not owned; none once the list has ended the session.
  TIdHTTPCustomSessionList* OwnerList() const { return FOwnerList.load(); }
  void SetOwnerList(TIdHTTPCustomSessionList* AValue) { FOwnerList.store(AValue); }
  const std::string& IdString() const { return FIdString; }
  const std::string& ClientHost() const { return FClientHost; }

private:
  void FireSessionStart();

  TStringList FVariables;
  std::atomic<TDateTime> FLastAccess{0};
  std::recursive_mutex FGuard;
  std::atomic<TIdHTTPCustomSessionList*> FOwnerList;
  std::string FIdString;
  std::string FClientHost;
};

using TIdHTTPSessionPtr = std::shared_ptr<TIdHTTPSession>;

// The sessions of one server.
class TIdHTTPCustomSessionList : public TComponent {
public:
  explicit TIdHTTPCustomSessionList(TComponent* AOwner) : TComponent(AOwner) {}

  // Milliseconds.
  int SessionTimeout() const { return FSessionTimeout; }
  void SetSessionTimeout(int AValue) { FSessionTimeout = AValue; }
  TOnSessionEndEvent OnSessionEnd;
  TOnSessionStartEvent OnSessionStart;

  // Removes the session from the list without ending it.
  virtual void ForgetSession(TIdHTTPSession* ASession) = 0;
  // Ends every session.
  virtual void DropAllSessions() = 0;
  // Ends the expired sessions, or all of them.
  virtual void SweepSessions(bool APurgeAll) = 0;
  // A new session with an identifier no session of that client has.
  virtual TIdHTTPSessionPtr NewUniqueSession(const std::string& ARemoteIP) = 0;
  virtual TIdHTTPSessionPtr NewSession(const std::string& ARemoteIP,
                                       const std::string& ASessionID) = 0;
  // The session with that identifier (case ignored) and, unless ARemoteIP is empty, that
  // client; its LastAccess becomes now. None when there is no such session.
  virtual TIdHTTPSessionPtr LookupSession(std::string_view ASessionID,
                                          std::string_view ARemoteIP) = 0;
  // Adds a session made elsewhere, unchanged.
  virtual void AdoptSession(TIdHTTPSessionPtr ASession) = 0;

private:
  int FSessionTimeout = 0;
};

// The list over a locked vector. The lock is re-entrant, so an OnSessionEnd handler, which
// runs under it, may still use the list on the same thread.
class TIdHTTPDefaultSessionList : public TIdHTTPCustomSessionList {
public:
  explicit TIdHTTPDefaultSessionList(TComponent* AOwner);
  ~TIdHTTPDefaultSessionList() override;

  void ForgetSession(TIdHTTPSession* ASession) override;
  void DropAllSessions() override;
  void SweepSessions(bool APurgeAll) override;
  TIdHTTPSessionPtr NewUniqueSession(const std::string& ARemoteIP) override;
  TIdHTTPSessionPtr NewSession(const std::string& ARemoteIP,
                               const std::string& ASessionID) override;
  TIdHTTPSessionPtr LookupSession(std::string_view ASessionID, std::string_view ARemoteIP) override;
  void AdoptSession(TIdHTTPSessionPtr ASession) override;

  std::size_t Count();

private:
  // With FLock held: ends the session at the index and removes it.
  void EndSessionAt(std::size_t AIndex);

  std::recursive_mutex FLock;
  std::vector<TIdHTTPSessionPtr> FEntries;
};

// Sweeps a session list about once a second while the server is active, and sweeps it
// empty when it ends. Made running; freed by its maker.
class TIdHTTPSessionCleanerThread : public TIdThread {
public:
  explicit TIdHTTPSessionCleanerThread(TIdHTTPCustomSessionList* ASessionList);

  TIdHTTPCustomSessionList* SweepTarget() const { return FSweepTarget; }
  // Also cuts the pause between sweeps short.
  void RequestTerminate() override;

protected:
  void Cycle() override;
  void AfterCycles() override;

private:
  TIdHTTPCustomSessionList* FSweepTarget; // not owned
  std::mutex FPauseLock;
  std::condition_variable FPauseEnd;
};

// ACount characters drawn uniformly from the 62 letters and digits, from the kernel's
// random source.
std::string RandomIdentifier(int ACount);
// Whole milliseconds from AEarlier to ALater.
std::int64_t ElapsedMillis(TDateTime ALater, TDateTime AEarlier);

} // namespace quillet
