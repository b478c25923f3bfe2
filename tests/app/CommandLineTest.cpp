/*
 * Tests that ParseCommandLine sets flags for --headless, --help and --version, and takes the next
 * argument or the text after '=' as the value of --port and --message. It also checks that it
 * throws ECommandLineError on a missing value, an unknown or differently cased option, or a bare
 * argument.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillet {
namespace {

// Puts a program name first, as argv has, so that the listed arguments start at index 1.
TCommandLine Parse(std::vector<const char*> AArgs) {
  AArgs.insert(AArgs.begin(), "quillet");
  return ParseCommandLine(static_cast<int>(AArgs.size()), AArgs.data());
}

TEST(CommandLine, OptionsAndValues) {
  const TCommandLine none = Parse({});
  EXPECT_FALSE(none.Headless || none.Help || none.Version);
  EXPECT_FALSE(none.Port || none.Message);

  const TCommandLine all = Parse({"--headless", "--port", " 81", "--message", "a\nb", "--help"});
  EXPECT_TRUE(all.Headless && all.Help && !all.Version);
  EXPECT_EQ(all.Port, " 81");
  EXPECT_EQ(all.Message, "a\nb");

  // A value is taken as it stands, even one that looks like an option or is empty.
  const TCommandLine values = Parse({"--port", "-1", "--message=", "--version", "--port=$51"});
  // The later --port=$51 replaces the earlier value -1.
  EXPECT_EQ(values.Port, "$51");
  EXPECT_EQ(values.Message, "");
  EXPECT_TRUE(values.Version);
  EXPECT_EQ(Parse({"--message", "--headless"}).Message, "--headless");
}

TEST(CommandLine, RefusesWhatItDoesNotKnow) {
  const std::vector<std::vector<const char*>> cases = {
      {"--port"}, {"--headless", "--message"}, {"--portx=1"}, {"-p", "81"}, {"81"}, {"--Help"},
  };
  for (const auto& args : cases) {
    EXPECT_THROW(Parse(args), ECommandLineError) << args.front();
  }
}

} // namespace
} // namespace quillet
