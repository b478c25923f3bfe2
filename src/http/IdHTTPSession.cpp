/*
 * Creates, looks up, expires and ends the per-client sessions of a server. Every session begins by
 * firing its list's OnSessionStart from its constructor. A session ends in one of two ways. When
 * the list drops or sweeps it, OnSessionEnd fires, then the owner is cleared and the entry erased.
 * When a session that still has its owner is destroyed, OnSessionEnd fires and it removes itself
 * with ForgetSession. The cleaner thread sweeps the list between pauses of up to a second and
 * purges it when terminating. RandomIdentifier and ElapsedMillis supply identifiers and idle
 * times.
 */
#include "http/IdHTTPSession.h"

#include "platform/SysUtils.h"
#include "protocol/IdException.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <sys/random.h>

namespace quillet {

// ---------------------------------------------------------------------------- session

TIdHTTPSession::TIdHTTPSession(TIdHTTPCustomSessionList* AOwner) : FOwnerList(AOwner) {
  // The handler runs inside the constructor and sees an empty identifier and client and a
  // LastAccess of zero.
  FireSessionStart();
}

TIdHTTPSession::TIdHTTPSession(TIdHTTPCustomSessionList* AOwner, std::string ASessionID,
                               std::string ARemoteIP)
    : FLastAccess(Now()), FOwnerList(AOwner), FIdString(std::move(ASessionID)),
      FClientHost(std::move(ARemoteIP)) {
  // LastAccess is set to now before the event, so a new session is not already past the timeout.
  FireSessionStart();
}

TIdHTTPSession::~TIdHTTPSession() {
  // Nothing may escape a destructor; a failing end handler only loses its own work.
  try {
    FireSessionEnd();
    // The list clears the owner when it ends a session, so only a session destroyed while its
    // owner is still set calls back; ForgetSession erases by pointer and does nothing if the
    // session is not listed.
    if (TIdHTTPCustomSessionList* owner = OwnerList()) {
      owner->ForgetSession(this);
    }
  } catch (...) {
  }
}

void TIdHTTPSession::FireSessionStart() {
  TIdHTTPCustomSessionList* owner = OwnerList();
  if (owner && owner->OnSessionStart) {
    owner->OnSessionStart(this);
  }
}

void TIdHTTPSession::FireSessionEnd() {
  TIdHTTPCustomSessionList* owner = OwnerList();
  if (owner && owner->OnSessionEnd) {
    owner->OnSessionEnd(this);
  }
}

bool TIdHTTPSession::IsExpired() {
  TIdHTTPCustomSessionList* owner = OwnerList();
  // With no owner the result is false; with a SessionTimeout of 0, any session idle for 1 ms or
  // more counts as expired.
  return owner && ElapsedMillis(Now(), LastAccess()) > owner->SessionTimeout();
}

// ---------------------------------------------------------------------------- list

TIdHTTPDefaultSessionList::TIdHTTPDefaultSessionList(TComponent* AOwner)
    : TIdHTTPCustomSessionList(AOwner) {
  FEntries.reserve(128);
}

TIdHTTPDefaultSessionList::~TIdHTTPDefaultSessionList() {
  try {
    DropAllSessions();
  } catch (...) {
    // An end handler failed; the remaining sessions are released without their event.
    for (const TIdHTTPSessionPtr& session : FEntries) {
      if (session) {
        session->SetOwnerList(nullptr);
      }
    }
  }
}

std::size_t TIdHTTPDefaultSessionList::Count() {
  std::lock_guard lock(FLock);
  return FEntries.size();
}

void TIdHTTPDefaultSessionList::ForgetSession(TIdHTTPSession* ASession) {
  std::lock_guard lock(FLock);
  for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
    if (it->get() == ASession) {
      FEntries.erase(it);
      return;
    }
  }
}

void TIdHTTPDefaultSessionList::DropAllSessions() {
  std::lock_guard lock(FLock);
  // An end handler may change the list under us (the lock is re-entrant), so every
  // index is checked again.
  for (std::size_t i = FEntries.size(); i-- > 0;) {
    if (i >= FEntries.size() || !FEntries[i]) {
      continue;
    }
    // The copy keeps the session alive through its handler even if the handler removes it from
    // FEntries.
    const TIdHTTPSessionPtr session = FEntries[i];
    session->FireSessionEnd();
    session->SetOwnerList(nullptr);
  }
  FEntries.clear();
  FEntries.reserve(128);
}

void TIdHTTPDefaultSessionList::SweepSessions(bool APurgeAll) {
  std::lock_guard lock(FLock);
  // Walking from the end means an erase at i only shifts entries already visited.
  for (std::size_t i = FEntries.size(); i-- > 0;) {
    if (i >= FEntries.size() || !FEntries[i]) {
      continue;
    }
    if (APurgeAll || FEntries[i]->IsExpired()) {
      EndSessionAt(i);
    }
  }
}

void TIdHTTPDefaultSessionList::EndSessionAt(std::size_t AIndex) {
  const TIdHTTPSessionPtr session = FEntries[AIndex];
  session->FireSessionEnd();
  // Without an owner its destructor neither fires the event again nor calls back here.
  session->SetOwnerList(nullptr);
  // The handler may have moved entries; remove this session wherever it now is.
  for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
    if (*it == session) {
      FEntries.erase(it);
      break;
    }
  }
}

TIdHTTPSessionPtr TIdHTTPDefaultSessionList::NewUniqueSession(const std::string& ARemoteIP) {
  std::string id;
  {
    std::lock_guard lock(FLock);
    // A collision is checked only against sessions of the same client, because LookupSession also
    // matches ARemoteIP when it is not empty; LookupSession takes the re-entrant lock again on
    // this thread.
    do {
      id = RandomIdentifier(15);
    } while (LookupSession(id, ARemoteIP));
  }
  return NewSession(ARemoteIP, id);
}

TIdHTTPSessionPtr TIdHTTPDefaultSessionList::NewSession(const std::string& ARemoteIP,
                                                        const std::string& ASessionID) {
  // OnSessionStart fires here, without the list lock.
  auto session = std::make_shared<TIdHTTPSession>(this, ASessionID, ARemoteIP);
  // The lock is taken only after construction, so OnSessionStart runs without it.
  std::lock_guard lock(FLock);
  FEntries.push_back(session);
  return session;
}

TIdHTTPSessionPtr TIdHTTPDefaultSessionList::LookupSession(std::string_view ASessionID,
                                                           std::string_view ARemoteIP) {
  std::lock_guard lock(FLock);
  for (const TIdHTTPSessionPtr& session : FEntries) {
    if (session && SameText(session->IdString(), ASessionID) &&
        (ARemoteIP.empty() || SameText(session->ClientHost(), ARemoteIP))) {
      session->SetLastAccess(Now());
      return session;
    }
  }
  return nullptr;
}

void TIdHTTPDefaultSessionList::AdoptSession(TIdHTTPSessionPtr ASession) {
  std::lock_guard lock(FLock);
  FEntries.push_back(std::move(ASession));
}

// ---------------------------------------------------------------------------- cleaner

TIdHTTPSessionCleanerThread::TIdHTTPSessionCleanerThread(TIdHTTPCustomSessionList* ASessionList)
    : TIdThread(false), FSweepTarget(ASessionList) {
  SetPriority(tpIdle);
  SetFreeOnTerminate(false);
}

void TIdHTTPSessionCleanerThread::RequestTerminate() {
  TIdThread::RequestTerminate();
  // Notifying under FPauseLock means a Cycle that is about to wait will either see Terminated in
  // its predicate or be woken.
  std::lock_guard lock(FPauseLock);
  FPauseEnd.notify_all();
}

void TIdHTTPSessionCleanerThread::Cycle() {
  {
    std::unique_lock lock(FPauseLock);
    // Returns after 1000 ms or once terminated; the predicate absorbs spurious wake-ups.
    FPauseEnd.wait_for(lock, std::chrono::milliseconds(1000), [this] { return Terminated(); });
  }
  if (FSweepTarget) {
    // If termination cut the pause short, this sweep purges every session.
    FSweepTarget->SweepSessions(Terminated());
  }
}

void TIdHTTPSessionCleanerThread::AfterCycles() {
  if (FSweepTarget) {
    // Sweeps everything again once cycling stops, ending sessions created after the last cycle.
    FSweepTarget->SweepSessions(true);
  }
  TIdThread::AfterCycles();
}

// ---------------------------------------------------------------------------- helpers

std::string RandomIdentifier(int ACount) {
  static constexpr std::string_view alphabet =
      "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM1234567890";
  // Bytes at or above the largest multiple of 62 are drawn again, so that every
  // character is equally likely.
  constexpr unsigned limit = 256 - 256 % alphabet.size();
  std::string result;
  result.reserve(static_cast<std::size_t>(std::max(ACount, 0)));
  unsigned char pool[64];
  while (static_cast<int>(result.size()) < ACount) {
    // getrandom may return fewer bytes than asked, so only the first got bytes are used.
    const ssize_t got = getrandom(pool, sizeof(pool), 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      // An interrupted call is retried; any other error throws. An ACount of 0 or less returns an
      // empty string without reading.
      throw EIdException(Format("Random source failed with error %d", errno));
    }
    for (ssize_t i = 0; i < got && static_cast<int>(result.size()) < ACount; ++i) {
      if (pool[i] < limit) {
        result += alphabet[pool[i] % alphabet.size()];
      }
    }
  }
  return result;
}

std::int64_t ElapsedMillis(TDateTime ALater, TDateTime AEarlier) {
  const TDateTime span = ALater - AEarlier;
  const double days = std::trunc(span);
  // The whole days and the fraction are converted separately: a span of 1.5 days gives 86400000 +
  // 43200000 = 129600000; trunc goes toward zero, so -0.25 days gives -21600000.
  return static_cast<std::int64_t>(days) * 86400000 + std::llround((span - days) * MSecsPerDay);
}

} // namespace quillet
