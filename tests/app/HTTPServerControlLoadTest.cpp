// Load and fault cases over loopback against the window's server and page handler. Each
// case runs small in the suite; QUILLET_STRESS=1 (scripts/stress.sh) runs it at full size.
// Every case prints its figures as "[figure] ..." lines.
#include "app/Form1Logic.h"
#include "app/HTTPServerControl.h"
#include "core/ThreadProbe.h"
#include "http/RawClient.h"
#include "platform/OSThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillet {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::WaitUntil;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
// A sanitizer's shadow memory and quarantine hide what the server itself holds.
constexpr const char* kNoMemoryFigures = "memory figures are meaningless under a sanitizer";

bool Stress() {
  const char* value = std::getenv("QUILLET_STRESS");
  return value && std::string(value) == "1";
}

// AQuick in the suite, AFull under the stress command.
int Size(int AQuick, int AFull) {
  return Stress() ? AFull : AQuick;
}

template <typename... Args>
void Figure(const char* AFormat, Args... AArgs) {
  std::printf("[figure] ");
  std::printf(AFormat, AArgs...);
  std::printf("\n");
  std::fflush(stdout);
}

constexpr auto Threads = test::ProcessThreads;
constexpr auto Descriptors = test::ProcessDescriptors;
// Open sockets only: other tests' helper processes may leave pipes open for a while.
int Sockets() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    count += target.rfind("socket:", 0) == 0 ? 1 : 0;
  }
  return count;
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& AName) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(AName + ":", 0) == 0) {
      return std::atol(line.c_str() + AName.size() + 1);
    }
  }
  return -1;
}

// Starts the peak resident size again from the current one.
void ResetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sets the soft descriptor limit for the scope and puts the old one back.
class TDescriptorLimit {
public:
  TDescriptorLimit() { getrlimit(RLIMIT_NOFILE, &FSaved); }
  ~TDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &FSaved); }
  TDescriptorLimit(const TDescriptorLimit&) = delete;
  TDescriptorLimit& operator=(const TDescriptorLimit&) = delete;

  rlim_t Hard() const { return FSaved.rlim_max; }
  bool Set(rlim_t ASoft) {
    const rlimit wanted{ASoft, FSaved.rlim_max};
    return setrlimit(RLIMIT_NOFILE, &wanted) == 0;
  }

private:
  rlimit FSaved{};
};

// Descriptors on /dev/null that hold the low numbers, or every free one.
class TPlaceholders {
public:
  ~TPlaceholders() { CloseAll(); }
  TPlaceholders() = default;
  TPlaceholders(const TPlaceholders&) = delete;
  TPlaceholders& operator=(const TPlaceholders&) = delete;

  // Opens until the next descriptor would be at least ANext or none is left.
  void FillBelow(int ANext) {
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        return;
      }
      FHeld.push_back(fd);
      if (fd + 1 >= ANext) {
        return;
      }
    }
  }
  void CloseOne() {
    if (!FHeld.empty()) {
      ::close(FHeld.back());
      FHeld.pop_back();
    }
  }
  void CloseAll() {
    while (!FHeld.empty()) {
      CloseOne();
    }
  }
  int Count() const { return static_cast<int>(FHeld.size()); }

private:
  std::vector<int> FHeld;
};

bool IsPage(const std::string& AResponse) {
  return AResponse.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
         AResponse.find("\r\n\r\nOrbel Quillet:\r\nload\r\n") != std::string::npos;
}

const std::string kRequest = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// The window's server and page handler, listening on 127.0.0.1 at a port the system chose.
class HTTPServerControlLoad : public ::testing::Test {
protected:
  // A sanitizer's helper thread starts with the first thread made; it must not count.
  static void SetUpTestSuite() {
    std::thread([] {}).join();
  }

  HTTPServerControlLoad() : FForm(FServer, std::chrono::system_clock::now) {
    FForm.SetMemoText("load");
    FServer.IdHTTPServer1().OnCommandGet =
        std::bind_front(&TForm1Logic::IdHTTPServer1CommandGet, &FForm);
  }
  // The page handler uses the form, which goes first.
  ~HTTPServerControlLoad() override {
    try {
      FServer.SetActive(false);
    } catch (const std::exception& E) {
      ADD_FAILURE() << E.what();
    }
  }

  int Start() {
    TIdHTTPServer& server = FServer.IdHTTPServer1();
    server.Bindings().Clear();
    TIdSocketHandle* binding = server.Bindings().AddBinding();
    binding->SetIP("127.0.0.1");
    binding->SetPort(0);
    FServer.SetActive(true);
    return FServer.BoundPort();
  }
  int Peers() { return static_cast<int>(FServer.IdHTTPServer1().PeerList().Count()); }

  static std::string Fetch(int APort) {
    RawClient client(APort);
    client.Send(kRequest);
    return client.ReadAll();
  }

  // Threads and open sockets equal AThreads and ASockets again, within the usual wait.
  static void ExpectBack(int AThreads, int ASockets) {
    EXPECT_TRUE(WaitUntil([&] { return Threads() == AThreads; }))
        << Threads() << " threads, " << AThreads << " before";
    EXPECT_TRUE(WaitUntil([&] { return Sockets() == ASockets; }))
        << Sockets() << " sockets, " << ASockets << " before";
  }

  THTTPServerControl FServer;
  TForm1Logic FForm;
};

// Every connection is held open mid-request at once, on descriptors past 1023, then
// answered.
TEST_F(HTTPServerControlLoad, ConcurrentConnectionsOnHighDescriptors) {
  const int clients = Size(100, 2000);
  TDescriptorLimit limit;
  const rlim_t needed = 1024 + 2 * static_cast<rlim_t>(clients) + 256;
  if (limit.Hard() < needed || !limit.Set(needed)) {
    GTEST_SKIP() << "the descriptor limit cannot be raised to " << needed;
  }
  TPlaceholders low;
  low.FillBelow(1024);
  const int port = Start();
  const int threads = Threads();
  const int sockets = Sockets();

  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 1; i <= clients; ++i) {
    held.push_back(std::make_unique<RawClient>(port));
    held.back()->Send("GET / HTTP/1.1\r\n");
    // The window keeps a listen queue of 15: a burst that outruns the listener would have
    // its connects retried by TCP a second later.
    if (i % 8 == 0) {
      ASSERT_TRUE(WaitUntil([&] { return Peers() == i; })) << Peers() << " of " << i;
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return Peers() == clients; })) << Peers() << " of " << clients;
  Figure("concurrent: %d connections held at once, %d threads, %d descriptors", Peers(), Threads(),
         Descriptors());
  int pages = 0;
  for (auto& client : held) {
    client->Send("\r\n");
  }
  for (auto& client : held) {
    pages += IsPage(client->ReadAll()) ? 1 : 0;
  }
  EXPECT_EQ(pages, clients);
  held.clear();
  ExpectBack(threads, sockets);
  Figure("concurrent: %d of %d answered; threads %d -> %d, sockets %d -> %d", pages, clients,
         threads, Threads(), sockets, Sockets());
}

// Clients that reset, half-close, drip or never send cost the others nothing.
TEST_F(HTTPServerControlLoad, MisbehavingClientsLeaveOthersAnsweredAtNormalSpeed) {
  const int port = Start();
  const int threads = Threads();
  const int sockets = Sockets();
  const int rounds = Size(20, 500);

  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < Size(20, 200); ++i) {
    silent.push_back(std::make_unique<RawClient>(port));
  }
  std::atomic<int> dripped{0};
  std::atomic<int> halfClosed{0};
  std::vector<std::thread> others;
  others.emplace_back([&] {
    for (int i = 0; i < rounds; ++i) {
      RawClient client(port);
      client.Send(kRequest);
      client.Reset();
    }
  });
  others.emplace_back([&] {
    for (int i = 0; i < rounds; ++i) {
      RawClient client(port);
      client.Send(kRequest);
      client.ShutdownWrite();
      halfClosed += IsPage(client.ReadAll()) ? 1 : 0;
    }
  });
  others.emplace_back([&] {
    for (int i = 0; i < Size(2, 20); ++i) {
      RawClient client(port);
      for (const char c : kRequest) {
        client.Send(std::string_view(&c, 1));
        std::this_thread::sleep_for(5ms);
      }
      dripped += IsPage(client.ReadAll()) ? 1 : 0;
    }
  });

  int pages = 0;
  Clock::duration slowest{};
  const int fetches = Size(100, 3000);
  for (int i = 0; i < fetches; ++i) {
    const auto start = Clock::now();
    pages += IsPage(Fetch(port)) ? 1 : 0;
    slowest = std::max(slowest, Clock::now() - start);
  }
  for (std::thread& other : others) {
    other.join();
  }
  EXPECT_EQ(pages, fetches);
  EXPECT_LT(slowest, 2s);
  EXPECT_EQ(dripped.load(), Size(2, 20));
  EXPECT_EQ(halfClosed.load(), rounds);
  // The reset and half-closed connections end on their own threads, just after their clients.
  EXPECT_TRUE(WaitUntil([&] { return Peers() == static_cast<int>(silent.size()); })) << Peers();
  Figure("misbehaving: %d fetches answered, slowest %lld ms, beside %zu silent, %d reset, %d "
         "half-closed, %d dripped",
         pages,
         static_cast<long long>(
             std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()),
         silent.size(), rounds, halfClosed.load(), dripped.load());
  silent.clear();
  ExpectBack(threads, sockets);
}

// Sequential connections leave no thread, descriptor or memory behind.
TEST_F(HTTPServerControlLoad, SequentialConnectionsLeaveNothingBehind) {
  const int port = Start();
  // The allocator's per-thread arenas fill during the first connections.
  for (int i = 0; i < 200; ++i) {
    Fetch(port);
  }
  ASSERT_TRUE(WaitUntil([&] { return Peers() == 0; }));
  const int threads = Threads();
  const int sockets = Sockets();
  const long memory = StatusKiB("VmRSS");
  const int connections = Size(1000, 10000);
  int pages = 0;
  for (int i = 0; i < connections; ++i) {
    pages += IsPage(Fetch(port)) ? 1 : 0;
  }
  EXPECT_EQ(pages, connections);
  ExpectBack(threads, sockets);
  const long after = StatusKiB("VmRSS");
  Figure("sequential: %d connections; threads %d -> %d, sockets %d -> %d, resident %ld -> "
         "%ld KiB",
         connections, threads, Threads(), sockets, Sockets(), memory, after);
  if (kSanitized) {
    GTEST_SKIP() << kNoMemoryFigures;
  }
  EXPECT_LT(after - memory, 8 * 1024);
}

// Stop with clients mid-request ends them all, round after round, with nothing left.
TEST_F(HTTPServerControlLoad, StopWhileClientsAreMidRequest) {
  const int threads = Threads();
  const int sockets = Sockets();
  const int rounds = Size(10, 100);
  Clock::duration slowest{};
  int closed = 0;
  for (int round = 0; round < rounds; ++round) {
    const int port = Start();
    ASSERT_TRUE(IsPage(Fetch(port))) << round;
    std::vector<std::unique_ptr<RawClient>> midway;
    for (const char* part : {"", "GET / HT", "GET / HTTP/1.1\r\nHost: x\r\n"}) {
      midway.push_back(std::make_unique<RawClient>(port));
      midway.back()->Send(part);
    }
    ASSERT_TRUE(WaitUntil([&] { return Peers() == 3; })) << round;
    const auto start = Clock::now();
    FServer.SetActive(false);
    slowest = std::max(slowest, Clock::now() - start);
    for (auto& client : midway) {
      closed += client->ClosedByPeer() ? 1 : 0;
    }
  }
  EXPECT_EQ(closed, 3 * rounds);
  EXPECT_LT(slowest, 5s);
  ExpectBack(threads, sockets);
  Figure("start/stop: %d rounds, %d mid-request clients closed, slowest stop %lld ms; threads "
         "%d -> %d, sockets %d -> %d",
         rounds, closed,
         static_cast<long long>(
             std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()),
         threads, Threads(), sockets, Sockets());
}

// What a client announces reserves nothing; what it sends costs about what it sent.
TEST_F(HTTPServerControlLoad, MemoryFollowsTheBytesSentNotTheLengthAnnounced) {
  const int port = Start();
  const long before = StatusKiB("VmRSS");
  ResetPeakMemory();

  RawClient announced(port);
  announced.Send("POST / HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\nabc");
  ASSERT_TRUE(WaitUntil([&] { return Peers() == 1; }));
  EXPECT_TRUE(IsPage(Fetch(port)));
  const long announcedPeak = StatusKiB("VmHWM");
  announced.Reset();

  const std::size_t total = static_cast<std::size_t>(Size(8, 100)) << 20;
  const std::string chunk(64 * 1024, 'p');
  int answeredMeanwhile = 0;
  {
    RawClient unlengthed(port);
    unlengthed.Send("POST / HTTP/1.1\r\nHost: x\r\n\r\n");
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
      unlengthed.Send(chunk);
      if (sent % (total / 4) == 0) {
        answeredMeanwhile += IsPage(Fetch(port)) ? 1 : 0;
      }
    }
    unlengthed.ShutdownWrite();
    // The body ends at the client's close, so no answer can follow it.
    EXPECT_TRUE(unlengthed.ClosedByPeer(30000));
  }
  EXPECT_EQ(answeredMeanwhile, 4);
  EXPECT_TRUE(IsPage(Fetch(port)));
  const long peak = StatusKiB("VmHWM");
  Figure("announced 2147483647 bytes, sent 3: resident %ld -> peak %ld KiB", before, announcedPeak);
  Figure("unlengthed POST of %zu MiB: resident %ld -> peak %ld KiB, %ld KiB after", total >> 20,
         before, peak, StatusKiB("VmRSS"));
  if (kSanitized) {
    GTEST_SKIP() << kNoMemoryFigures;
  }
  EXPECT_LT(announcedPeak - before, 16 * 1024);
  // The body is held once in the stream and once as text.
  EXPECT_LT(peak - before, static_cast<long>(4 * (total >> 10)) + 32 * 1024);
}

// Accepting without a free descriptor is reported at a slow pace, and the waiting client is
// served once descriptors are free again. The limit is lowered only while the test holds
// every descriptor, so the sanitizers' own needs are met before and after.
TEST_F(HTTPServerControlLoad, DescriptorExhaustionIsReportedWithoutSpinningAndPasses) {
  std::atomic<int> reports{0};
  FServer.IdHTTPServer1().OnListenException = [&](TIdListenerThread*, const std::exception&) {
    ++reports;
  };
  const int port = Start();
  const int threads = Threads();
  ASSERT_TRUE(IsPage(Fetch(port)));
  // The connection's socket closes as its thread ends; it must not free a slot later.
  ASSERT_TRUE(WaitUntil([&] { return Threads() == threads; }));
  int pages = 0;
  int during = 0;
  double cpu = 0;
  const auto exhausted = Size(1000, 5000) * 1ms;
  {
    TDescriptorLimit limit;
    TPlaceholders spare;
    ASSERT_TRUE(limit.Set(static_cast<rlim_t>(Descriptors()) + 64));
    spare.FillBelow(INT32_MAX);
    spare.CloseOne();
    RawClient waiting(port);
    waiting.Send(kRequest);
    const double cpuBefore = CpuSeconds();
    std::this_thread::sleep_for(exhausted);
    cpu = CpuSeconds() - cpuBefore;
    during = reports.load();
    spare.CloseAll();
    pages += IsPage(waiting.ReadAll()) ? 1 : 0;
  }
  pages += IsPage(Fetch(port)) ? 1 : 0;
  EXPECT_EQ(pages, 2);
  EXPECT_GE(during, 1);
  // The listener pauses 100 ms after each failure.
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(exhausted).count();
  EXPECT_LE(during, ticks / 50);
  EXPECT_LT(cpu, 0.25 * static_cast<double>(ticks) / 1000);
  Figure("exhaustion: %d reports in %lld ms, %.3f s CPU, then %d of 2 answered", during,
         static_cast<long long>(ticks), cpu, pages);
}

// Each malformed request ends its own connection without an answer while a client in the
// middle of a good request is answered afterwards.
TEST_F(HTTPServerControlLoad, MalformedRequestsEndOnlyTheirOwnConnection) {
  const int port = Start();
  RawClient good(port);
  good.Send("GET / HTTP/1.1\r\n");
  const std::string cases[] = {
      "GET\r\n\r\n",
      "GET / HTTP/1.1\r\nAuthorization: Digest abc\r\n\r\n",
      "GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz1\r\n\r\n",
      "GET / HTTP/1.1\r\nExpires: 86400\r\n\r\n",
      "GET / HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n",
  };
  for (const std::string& request : cases) {
    RawClient client(port);
    client.Send(request);
    EXPECT_TRUE(client.ClosedByPeer()) << request.substr(0, 60);
  }
  good.Send("Host: x\r\n\r\n");
  EXPECT_TRUE(IsPage(good.ReadAll()));
  Figure("malformed: %zu classes closed without an answer, the waiting client answered",
         std::size(cases));
}

} // namespace
} // namespace quillet
