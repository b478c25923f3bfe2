/*
 * Tests for TIdComponent. Every live component shares the socket stack held in SocketStack,
 * counted in SocketStackUsers; the first component creates it and the last frees it. A failing
 * SocketStackClass leaves the count as it was. ReportStatus builds status text only when OnStatus
 * is set, and nested StartWork/FinishWork calls fire the work events only at their outermost
 * level.
 */
#include "core/IdComponent.h"
#include "socket/IdException.h"
#include "socket/IdStack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

TEST(IdComponent, ComponentsShareOneStackAndTheLastFreesIt) {
  // No component may be alive when the test starts, so the first one below is the one that creates
  // the stack.
  ASSERT_EQ(SocketStack, nullptr);
  auto first = std::make_unique<TIdComponent>(nullptr);
  TIdStack* stack = SocketStack.get();
  ASSERT_NE(stack, nullptr);
  {
    // An owned component counts itself too and goes before its owner counts out.
    TIdComponent second(first.get());
    // Owned by second and freed with it, so the count drops by two when the block ends.
    new TIdComponent(&second);
    EXPECT_EQ(SocketStack.get(), stack);
    EXPECT_EQ(SocketStackUsers, 3);
  }
  // Only first is left, so the stack is still there.
  EXPECT_EQ(SocketStackUsers, 1);
  first.reset();
  EXPECT_EQ(SocketStack, nullptr);
  EXPECT_EQ(SocketStackUsers, 0);

  // After the last one went, a new component creates a fresh stack.
  TIdComponent third(nullptr);
  EXPECT_NE(SocketStack, nullptr);
}

TEST(IdComponent, FailedStackCreationGivesTheCountBack) {
  const TIdStackClass saved = SocketStackClass;
  SocketStackClass = []() -> std::unique_ptr<TIdStack> { throw EIdStackError("no stack"); };
  // The throwing factory makes construction fail, and the user count taken for it must be given
  // back.
  EXPECT_THROW(TIdComponent(nullptr), EIdStackError);
  SocketStackClass = saved;
  EXPECT_EQ(SocketStackUsers, 0);
  TIdComponent component(nullptr);
  EXPECT_NE(SocketStack, nullptr);
}

class TStatusProbe : public TIdComponent {
public:
  using TIdComponent::TIdComponent;
  int DoStatusCalls = 0;

protected:
  void DoStatus(TIdStatus AStatus, const std::string& AStatusText) override {
    ++DoStatusCalls;
    TIdComponent::DoStatus(AStatus, AStatusText);
  }
};

TEST(IdComponent, ReportStatusFormatsOnlyWithAHandler) {
  TStatusProbe component(nullptr);
  component.ReportStatus(hsResolving, "example.org");
  // Without a handler, ReportStatus never reaches DoStatus.
  EXPECT_EQ(component.DoStatusCalls, 0);

  std::vector<std::string> texts;
  component.OnStatus = [&](TIdComponent* ASender, TIdStatus, const std::string& AText) {
    EXPECT_EQ(ASender, &component);
    texts.push_back(AText);
  };
  component.ReportStatus(hsResolving, "example.org");
  component.ReportStatus(hsResolving);
  // hsStatusText with no argument gives an empty text, and ftpAborted passes its argument through
  // unformatted.
  component.ReportStatus(hsStatusText);
  component.ReportStatus(hsDisconnected);
  component.ReportStatus(ftpAborted, "stop");
  EXPECT_EQ(texts, (std::vector<std::string>{"Resolving hostname example.org.",
                                             "Resolving hostname .", "", "Disconnected.", "stop"}));
}

TEST(IdComponent, WorkEventsFireAtTheOuterEdgesOnly) {
  TIdComponent component(nullptr);
  std::vector<std::string> events;
  component.OnWorkBegin = [&](TIdComponent*, TWorkMode AMode, std::int32_t AMax) {
    events.push_back("begin " + std::to_string(AMode) + " " + std::to_string(AMax));
  };
  component.OnWork = [&](TIdComponent*, TWorkMode AMode, std::int32_t ACount) {
    events.push_back("work " + std::to_string(AMode) + " " + std::to_string(ACount));
  };
  component.OnWorkEnd = [&](TIdComponent*, TWorkMode AMode) {
    events.push_back("end " + std::to_string(AMode));
  };

  component.StartWork(wmRead, 100);
  // The second StartWork only deepens the nesting, so begin fires once, with max 100.
  component.StartWork(wmRead, 100);
  component.AddWork(wmRead, 10);
  component.AddWork(wmWrite, 5); // no write transfer open
  component.FinishWork(wmRead);
  // Only the FinishWork that brings the read depth back to zero fires the end event.
  component.FinishWork(wmRead);
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0 100", "work 0 10", "end 0"}));
  EXPECT_EQ(component.WorkProgress(wmRead).Current, 10);

  // An unmatched FinishWork leaves the events silent until a start brings Depth back up.
  events.clear();
  component.FinishWork(wmWrite);
  component.StartWork(wmWrite, 7);
  component.AddWork(wmWrite, 1);
  component.FinishWork(wmWrite);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(component.WorkProgress(wmWrite).Depth, -1);
  // Depth goes from -1 to 0 silently, then from 0 to 1, which fires begin with this start's
  // maximum, 8.
  component.StartWork(wmWrite, 7);
  component.StartWork(wmWrite, 8);
  component.AddWork(wmWrite, 3);
  EXPECT_EQ(events, (std::vector<std::string>{"begin 1 8", "work 1 3"}));
}

} // namespace
} // namespace quillet
