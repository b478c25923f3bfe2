#pragma once

#include "core/IdBaseComponent.h"
#include "platform/Exception.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

enum TIdStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted
};

// The status texts, indexed by TIdStatus; each takes at most one "%s".
extern const std::array<std::string_view, 9> StatusTexts;

enum TWorkMode { wmRead, wmWrite };

// Progress of one direction: bytes so far, announced size, nesting of StartWork calls.
struct TIdWorkInfo {
  std::int32_t Current = 0;
  std::int32_t Maximum = 0;
  std::int32_t Depth = 0;
};

class TIdComponent;
using TIdStatusEvent =
    std::function<void(TIdComponent* ASender, TIdStatus AStatus, const std::string& AStatusText)>;
using TWorkEvent =
    std::function<void(TIdComponent* Sender, TWorkMode AWorkMode, std::int32_t AWorkCount)>;
using TWorkBeginEvent =
    std::function<void(TIdComponent* Sender, TWorkMode AWorkMode, std::int32_t AWorkCountMax)>;
using TWorkEndEvent = std::function<void(TIdComponent* Sender, TWorkMode AWorkMode)>;

// The base of the server, the connections and the I/O handlers. While any TIdComponent
// exists the process-wide SocketStack exists: the first one makes it, the last frees it.
// Status and work events fire on the thread that performs the operation; work progress is
// not locked, as each component's transfers belong to one thread.
class TIdComponent : public TIdBaseComponent {
public:
  // Counts itself in under SocketStackLock, making SocketStack when it is the first user.
  // A failure to make the stack gives the count back and surfaces from here.
  explicit TIdComponent(TComponent* AOwner);
  // Destroys the owned components, then counts itself out; the last user frees the stack.
  ~TIdComponent() override;

  TIdStatusEvent OnStatus;
  TWorkEvent OnWork;
  TWorkBeginEvent OnWorkBegin;
  TWorkEndEvent OnWorkEnd;

  const TIdWorkInfo& WorkProgress(TWorkMode AWorkMode) const { return FWorkProgress[AWorkMode]; }

  // Fires OnStatus with the status text formatted with the arguments, or with one empty
  // argument when none are given. Without an OnStatus handler nothing is formatted.
  void ReportStatus(TIdStatus AStatus) { ReportStatus(AStatus, std::string()); }
  template <typename... Args>
  void ReportStatus(TIdStatus AStatus, const Args&... AArgs) {
    if (OnStatus) {
      DoStatus(AStatus, Format(StatusTexts[AStatus], AArgs...));
    }
  }

  // Nested transfers of one direction: only the outermost StartWork/FinishWork pair fires
  // OnWorkBegin/OnWorkEnd, and AddWork reports only while a transfer is open.
  virtual void StartWork(TWorkMode AWorkMode, std::int32_t ASize);
  virtual void AddWork(TWorkMode AWorkMode, std::int32_t ACount);
  virtual void FinishWork(TWorkMode AWorkMode);

protected:
  virtual void DoStatus(TIdStatus AStatus, const std::string& AStatusText);
  virtual void DoWorkBegin(TWorkMode AWorkMode, std::int32_t AWorkCountMax);
  virtual void DoWork(TWorkMode AWorkMode, std::int32_t AWorkCount);
  virtual void DoWorkEnd(TWorkMode AWorkMode);

private:
  std::array<TIdWorkInfo, 2> FWorkProgress{};
};

} // namespace quillet
