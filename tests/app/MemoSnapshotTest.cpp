/*
 * Checks ToCRLF and TMemoSnapshot together: every bare LF becomes CR LF, while existing CR LF
 * pairs and lone CRs stay as they are. SetText stores the converted text and Text returns it. A
 * second test has three reader threads copy the text while the main thread keeps replacing it, and
 * requires that each copy is one whole version.
 */
#include "app/MemoSnapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quillet {
namespace {

TEST(MemoSnapshot, LineEndsBecomeCRLF) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"Test", "Test"},
      {"Test\n", "Test\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"a\r\nb\nc", "a\r\nb\r\nc"},
      {"a\rb", "a\rb"},
      {"a\r\r\n", "a\r\r\n"},
  };
  // Each case goes through the free function and through a memo, so both must give the same
  // converted text.
  for (const auto& [text, crlf] : cases) {
    EXPECT_EQ(ToCRLF(text), crlf) << text;
    TMemoSnapshot memo;
    memo.SetText(text);
    EXPECT_EQ(memo.Text(), crlf);
  }
  // A memo built with no argument already holds Test and a line end, in CR LF form like any other
  // text.
  EXPECT_EQ(TMemoSnapshot().Text(), "Test\r\n");
}

TEST(MemoSnapshot, ReadersNeverSeeHalfAnEdit) {
  // Long texts so that a torn copy would show a mix of the two letters.
  const std::string a(4096, 'a');
  const std::string b(4096, 'b');
  const std::string aCRLF = a + "\r\n";
  const std::string bCRLF = b + "\r\n";
  TMemoSnapshot memo(a + "\n");
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string text = memo.Text();
        // Any copy other than the two whole versions counts as torn.
        if (text != aCRLF && text != bCRLF) {
          ++torn;
        }
      }
    });
  }
  for (int i = 0; i < 1000; ++i) {
    // Odd rounds store a, even rounds b, so readers see the text change a thousand times.
    memo.SetText((i % 2 ? a : b) + "\n");
  }
  done = true;
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(torn.load(), 0);
}

} // namespace
} // namespace quillet
