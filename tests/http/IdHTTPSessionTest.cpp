/*
 * Tests the session helpers and the default session list: random identifiers, millisecond
 * differences between TDateTime values, start and end events, lookup by identifier and client
 * host, sweeping, adopting and dropping sessions, and the cleaner thread. Sessions are handed out
 * as shared pointers, so a holder keeps an ended session usable after the list drops it. Ending
 * and removal happen through the list's sweep and drop calls, through the last reference going
 * away, or through the cleaner thread.
 */
#include "http/IdHTTPSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillet {
namespace {

// The 62 characters, 26 + 26 + 10, that identifiers are expected to use.
constexpr std::string_view Alphabet =
    "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM1234567890";

TEST(SessionHelpersTest, IdentifiersUseTheWholeAlphabet) {
  std::set<char> seen;
  // 2000 identifiers of 15 characters give 30000 draws, enough to expect every one of the 62
  // characters to appear.
  for (int i = 0; i < 2000; ++i) {
    const std::string id = RandomIdentifier(15);
    ASSERT_EQ(id.size(), 15u);
    for (char c : id) {
      ASSERT_NE(Alphabet.find(c), std::string_view::npos) << id;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), Alphabet.size());
}

TEST(SessionHelpersTest, ElapsedMillisIn64Bits) {
  const double ms = 1.0 / MSecsPerDay;
  struct Case {
    TDateTime Later;
    TDateTime Earlier;
    std::int64_t Millis;
  } cases[] = {
      {100.0, 100.0, 0},
      {100.0 + 1 + (3600000.0 + 60000 + 1000 + 1) * ms, 100.0, 86400000LL + 3661001},
      {45000.5, 0.0, 45000LL * 86400000 + 43200000}, // far beyond 32 bits
      {100.0, 100.0 + 250 * ms, -250},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedMillis(c.Later, c.Earlier), c.Millis) << c.Later << " " << c.Earlier;
  }
}

class SessionListTest : public ::testing::Test {
protected:
  SessionListTest() {
    FList.OnSessionStart = [this](TIdHTTPSession* ASession) {
      FStarted.push_back(ASession->IdString());
      // Records the list size seen inside the start event, to show that the event fires before the
      // session is inserted.
      FCountAtStart = FList.Count();
    };
    FList.OnSessionEnd = [this](TIdHTTPSession* ASession) {
      FEnded.push_back(ASession->IdString());
    };
  }

  void Age(const TIdHTTPSessionPtr& ASession, int AMillis) {
    // Backdates last access so that expiry can be tested without sleeping.
    ASession->SetLastAccess(Now() - AMillis / MSecsPerDay);
  }

  std::vector<std::string> FStarted;
  std::vector<std::string> FEnded;
  // 99 is a sentinel, so a 0 proves the start event ran.
  std::size_t FCountAtStart = 99;
  // Last, so that the sessions it still holds end while the records above exist.
  TIdHTTPDefaultSessionList FList{nullptr};
};

TEST_F(SessionListTest, NewSessionsStartBeforeTheyAreListedAndAreFoundByIdAndClient) {
  const TIdHTTPSessionPtr session = FList.NewUniqueSession("10.0.0.1");
  EXPECT_EQ(FStarted, std::vector<std::string>{session->IdString()});
  EXPECT_EQ(FCountAtStart, 0u);
  EXPECT_EQ(session->ClientHost(), "10.0.0.1");
  EXPECT_EQ(session->OwnerList(), &FList);

  std::string lower = session->IdString();
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  Age(session, 5000);
  // Lookup ignores the case of the identifier and refreshes LastAccess: the 5-second age drops
  // below 1 second.
  EXPECT_EQ(FList.LookupSession(lower, "10.0.0.1"), session);
  EXPECT_LT(ElapsedMillis(Now(), session->LastAccess()), 1000);
  // An empty client host matches any host, while a different host finds nothing.
  EXPECT_EQ(FList.LookupSession(session->IdString(), ""), session);
  EXPECT_EQ(FList.LookupSession(session->IdString(), "10.0.0.2"), nullptr);
  EXPECT_EQ(FList.LookupSession("nothing", ""), nullptr);
}

TEST_F(SessionListTest, SweepEndsExpiredSessionsOnceWithoutFreeingOnesInUse) {
  FList.SetSessionTimeout(1000);
  TIdHTTPSessionPtr old = FList.NewSession("a", "old");
  FList.NewSession("b", "fresh");
  Age(old, 2000);
  // A non-forced sweep ends only the expired session, once, and removes it from the list.
  FList.SweepSessions(false);
  EXPECT_EQ(FEnded, std::vector<std::string>{"old"});
  EXPECT_EQ(FList.Count(), 1u);
  EXPECT_EQ(FList.LookupSession("old", ""), nullptr);
  // A request that still holds the ended session keeps it whole; letting go fires nothing.
  old->Variables().Add("x=1");
  // The ended session stays usable for its holder but no longer belongs to a list, so releasing it
  // fires no second end.
  EXPECT_EQ(old->OwnerList(), nullptr);
  old.reset();
  EXPECT_EQ(FEnded.size(), 1u);

  // A forced sweep ends the remaining sessions too.
  FList.SweepSessions(true);
  EXPECT_EQ(FEnded, (std::vector<std::string>{"old", "fresh"}));
  EXPECT_EQ(FList.Count(), 0u);
}

TEST_F(SessionListTest, DropAllEndsEverySessionAndAdoptedOwnerlessOnesNeverExpire) {
  FList.SetSessionTimeout(1);
  FList.NewSession("a", "one");
  // Created without an owner list and then adopted, so sweeps never expire it.
  auto adopted = std::make_shared<TIdHTTPSession>(nullptr, "mine", "a");
  FList.AdoptSession(adopted);
  Age(adopted, 5000);
  FList.SweepSessions(false);
  EXPECT_EQ(FList.Count(), 2u);
  EXPECT_EQ(FList.LookupSession("mine", "a"), adopted);

  // Dropping removes both sessions, but only the listed one fires an end event.
  FList.DropAllSessions();
  EXPECT_EQ(FEnded, std::vector<std::string>{"one"});
  EXPECT_EQ(FList.Count(), 0u);
}

TEST_F(SessionListTest, ASessionFreedDirectlyEndsAndLeavesTheList) {
  // Constructing with a list fires the start event at once.
  auto session = std::make_shared<TIdHTTPSession>(&FList);
  EXPECT_EQ(FStarted.size(), 1u);
  EXPECT_EQ(session->LastAccess(), 0);
  FList.SetSessionTimeout(1000);
  // LastAccess 0 counts as long idle, so the session is expired under any positive timeout.
  EXPECT_TRUE(session->IsExpired());
  // The last reference going away fires the end event.
  session.reset();
  EXPECT_EQ(FEnded.size(), 1u);
}

TEST_F(SessionListTest, CleanerEndsExpiredSessionsOnItsThreadAndTheRestAtItsEnd) {
  FList.SetSessionTimeout(100);
  std::atomic<int> endedOnOtherThread{0};
  const auto mainThread = std::this_thread::get_id();
  FList.OnSessionEnd = [&](TIdHTTPSession*) {
    if (std::this_thread::get_id() != mainThread) {
      ++endedOnOtherThread;
    }
  };
  FList.NewSession("a", "short");
  // The cleaner thread sweeps on its own thread, and the loop below waits up to 5 seconds for it.
  TThreadPtr<TIdHTTPSessionCleanerThread> cleaner(
      CreateThread<TIdHTTPSessionCleanerThread>(&FList));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (FList.Count() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(FList.Count(), 0u);
  EXPECT_EQ(endedOnOtherThread.load(), 1);

  FList.NewSession("a", "long");
  const auto start = std::chrono::steady_clock::now();
  // Stopping must take under 2 seconds, and it ends the session still listed, again off the test
  // thread.
  cleaner->TerminateAndWaitFor();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(FList.Count(), 0u);
  EXPECT_EQ(endedOnOtherThread.load(), 2);
}

} // namespace
} // namespace quillet
