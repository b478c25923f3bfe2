/*
 * Counts components in and out of the process-wide SocketStack under SocketStackLock, and tracks
 * read and write progress for each component. StartWork, AddWork and FinishWork nest through
 * Depth, so only the outermost pair fires the begin and end events. The Do methods forward to
 * whichever handlers are set.
 */
#include "core/IdComponent.h"

#include "socket/IdStack.h"

#include <mutex>

namespace quillet {

const std::array<std::string_view, 9> StatusTexts = {"Resolving hostname %s.",
                                                     "Connecting to %s.",
                                                     "Connected.",
                                                     "Disconnecting.",
                                                     "Disconnected.",
                                                     "%s",
                                                     "%s",
                                                     "%s",
                                                     "%s"};

namespace {
// Work counters wrap like the 32-bit fields they are, instead of overflowing.
std::int32_t WrapAdd(std::int32_t A, std::int32_t B) {
  // Adding as unsigned wraps modulo 2^32 instead of overflowing; for example, 2147483647 plus 1
  // gives -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(A) + static_cast<std::uint32_t>(B));
}
} // namespace

TIdComponent::TIdComponent(TComponent* AOwner) : TIdBaseComponent(AOwner) {
  std::lock_guard lock(SocketStackLock);
  // The post-increment tests the old count, so only the user that finds it at 0 makes the stack.
  if (SocketStackUsers++ == 0) {
    try {
      SocketStack = TIdStack::CreateSocketStack();
    } catch (...) {
      // No destructor will count this component out.
      --SocketStackUsers;
      throw;
    }
  }
}

TIdComponent::~TIdComponent() {
  // Owned components are destroyed before this one counts out, so the stack outlives them.
  DestroyComponents();
  std::lock_guard lock(SocketStackLock);
  if (SocketStackUsers-- == 1) {
    SocketStack.reset();
  }
}

void TIdComponent::StartWork(TWorkMode AWorkMode, std::int32_t ASize) {
  TIdWorkInfo& work = FWorkProgress[AWorkMode];
  work.Depth = WrapAdd(work.Depth, 1);
  // Only the outermost call resets Current and records the size; a nested StartWork leaves both as
  // they are.
  if (work.Depth == 1) {
    work.Maximum = ASize;
    work.Current = 0;
    DoWorkBegin(AWorkMode, ASize);
  }
}

void TIdComponent::AddWork(TWorkMode AWorkMode, std::int32_t ACount) {
  TIdWorkInfo& work = FWorkProgress[AWorkMode];
  if (work.Depth > 0) {
    // Current is cumulative: adding 100 and then 50 reports 100 and then 150.
    work.Current = WrapAdd(work.Current, ACount);
    DoWork(AWorkMode, work.Current);
  }
}

void TIdComponent::FinishWork(TWorkMode AWorkMode) {
  TIdWorkInfo& work = FWorkProgress[AWorkMode];
  if (work.Depth == 1) {
    // DoWorkEnd runs while Depth is still 1, so a handler reading WorkProgress still sees the
    // transfer open.
    DoWorkEnd(AWorkMode);
  }
  work.Depth = WrapAdd(work.Depth, -1);
}

void TIdComponent::DoStatus(TIdStatus AStatus, const std::string& AStatusText) {
  if (OnStatus) {
    OnStatus(this, AStatus, AStatusText);
  }
}

void TIdComponent::DoWorkBegin(TWorkMode AWorkMode, std::int32_t AWorkCountMax) {
  if (OnWorkBegin) {
    OnWorkBegin(this, AWorkMode, AWorkCountMax);
  }
}

void TIdComponent::DoWork(TWorkMode AWorkMode, std::int32_t AWorkCount) {
  if (OnWork) {
    OnWork(this, AWorkMode, AWorkCount);
  }
}

void TIdComponent::DoWorkEnd(TWorkMode AWorkMode) {
  if (OnWorkEnd) {
    OnWorkEnd(this, AWorkMode);
  }
}

} // namespace quillet
