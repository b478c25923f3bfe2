/*
 * Tests the table that maps file extensions to types. It starts from built-in rows, and system
 * mime.types files override and extend them in the order given. Also covered are adding and
 * loading mappings with their checks, the fill handler called when a lookup misses, concurrent
 * lookups with a handler, and random names and file contents. MimeTypesFile writes each temporary
 * file when constructed and removes it when destroyed.
 */
#include "protocol/IdMimeTable.h"
#include "protocol/IdException.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

namespace quillet {
namespace {

// A mime.types file in the temporary folder, removed with the fixture.
class MimeTypesFile {
public:
  // The process id plus a per-process counter keeps names apart across parallel test runs and
  // across files within one run.
  explicit MimeTypesFile(const std::string& AText)
      : FName(::testing::TempDir() + "quillet-mime-" + std::to_string(::getpid()) + "-" +
              std::to_string(Counter++) + ".types") {
    // Binary mode keeps CR LF line ends as written, so the parser sees them.
    std::ofstream(FName, std::ios::binary) << AText;
  }
  ~MimeTypesFile() { std::remove(FName.c_str()); }
  const std::string& Name() const { return FName; }

private:
  static inline int Counter = 0;
  std::string FName;
};

// Returns the message of the error AddMapping raises, or "no error" when it succeeds.
std::string ErrorOf(TIdMimeTable& ATable, std::string_view AExtension, std::string_view AType) {
  try {
    ATable.AddMapping(AExtension, AType);
  } catch (const EIdException& e) {
    return e.Message();
  }
  return "no error";
}

TEST(IdMimeTable, BuiltInRowsWithoutSystemFiles) {
  // The true flag with an empty file list leaves just the built-in rows.
  TIdMimeTable table(true, {});
  // 136 rows, of which ".xbm" and ".xml" stand twice.
  EXPECT_EQ(table.ExtensionList().Count(), 134);
  EXPECT_EQ(table.ExtensionList().Strings(0), ".aiff");
  EXPECT_EQ(table.TypeList().Strings(0), "audio/x-aiff");
  EXPECT_EQ(table.ExtensionList().Strings(133), ".sgml");
  // Types are stored lower case.
  EXPECT_EQ(table.TypeForFile("x.mjf"), "audio/x-vnd.audioexplosion.mjuicemediafile");

  // Only the last dot of the final path part counts, whether the path uses slashes, backslashes or
  // a drive prefix. No extension, a trailing dot or an unknown one gives application/octet-stream.
  // The doubled .xbm and .xml rows resolve to image/xbm and text/xml.
  const struct {
    const char* file;
    const char* type;
  } cases[] = {
      {"index.HTML", "text/html"},
      {"archive.tar.gz", "application/x-gzip"},
      {"README", "application/octet-stream"},
      {"c:\\dir.d\\file", "application/octet-stream"},
      {"/srv/dir.d/file", "application/octet-stream"},
      {"c:file.txt", "text/plain"},
      {"picture.xbm", "image/xbm"},
      {"feed.xml", "text/xml"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"x.unknownext", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.TypeForFile(c.file), c.type) << c.file;
  }
}

TEST(IdMimeTable, SystemFilesOverrideBuiltInRowsInOrder) {
  // Text after # is dropped and CR LF ends a line. A type without extensions and a blank line add
  // nothing, and each extension on a line gets that line's type.
  MimeTypesFile system("# comment line\n"
                       "image/X-XBitmap\txbm\n"
                       "application/gzip gz tgz # trailing comment\r\n"
                       "text/plain\n"
                       "   \n"
                       "application/x-new   new1 NEW2\n");
  MimeTypesFile user("application/x-user gz\n");
  TStringList rows;
  // The missing file in the middle is skipped without error.
  FillDefaultMimeList(rows, {system.Name(), "/nonexistent/quillet.types", user.Name()});
  // Replaced rows keep their place; new extensions are appended.
  EXPECT_EQ(rows.Count(), 138);
  // The system file replaces only the first .xbm row, in its own case, while the second keeps its
  // built-in type; the table lowercases types later.
  EXPECT_EQ(rows.Strings(30), ".xbm=image/X-XBitmap");
  EXPECT_EQ(rows.Strings(37), ".xbm=image/x-xbitmap");

  TIdMimeTable table(true, {system.Name(), user.Name()});
  EXPECT_EQ(table.TypeForFile("a.xbm"), "image/x-xbitmap");
  // The user file comes later in the list, so its gz entry wins over the system file's.
  EXPECT_EQ(table.TypeForFile("a.gz"), "application/x-user");
  EXPECT_EQ(table.TypeForFile("a.tgz"), "application/gzip");
  EXPECT_EQ(table.TypeForFile("a.new2"), "application/x-new");
  // The text/plain line names no extension, so .txt keeps its built-in type.
  EXPECT_EQ(table.TypeForFile("a.txt"), "text/plain");

  // A list that already holds rows is left alone.
  TStringList filled;
  filled.Add(".a=b");
  FillDefaultMimeList(filled, {system.Name()});
  EXPECT_EQ(filled.Count(), 1);
}

TEST(IdMimeTable, AddMappingAndItsErrors) {
  TIdMimeTable table(false, {});
  table.AddMapping("txt", "Text/Plain");
  EXPECT_EQ(table.ExtensionList().Strings(0), ".txt");
  EXPECT_EQ(table.TypeList().Strings(0), "text/plain");
  // The duplicate check ignores case and the leading dot, and each refused mapping leaves the
  // table unchanged.
  EXPECT_EQ(ErrorOf(table, ".TXT", "text/other"), "Extension already exits");
  EXPECT_EQ(ErrorOf(table, "", "text/plain"), "Extension is empty");
  EXPECT_EQ(ErrorOf(table, "abc", ""), "Mimetype is empty");
  EXPECT_EQ(table.ExtensionList().Count(), 1);
  EXPECT_EQ(table.TypeForFile("notes.TXT"), "text/plain");
}

TEST(IdMimeTable, LoadMappingsReplacesAndKeepsFirstRow) {
  TIdMimeTable table(false, {});
  table.AddMapping(".old", "a/old");
  TStringList rows;
  for (const char* row :
       {"htm:text/html", ".HTM:text/other", "noseparator", ":a/b", "PNG:image/png", "x:y:z"}) {
    rows.Add(row);
  }
  // Loading replaces the earlier .old mapping. Rows without the separator or with an empty
  // extension are skipped, and a repeated extension keeps its first type. Only the first separator
  // splits a row, so x:y:z maps x to y:z.
  table.LoadMappings(rows, ':');
  ASSERT_EQ(table.ExtensionList().Count(), 3);
  EXPECT_EQ(table.ExtensionList().Strings(0), ".htm");
  EXPECT_EQ(table.TypeList().Strings(0), "text/html");
  EXPECT_EQ(table.ExtensionList().Strings(1), ".png");
  EXPECT_EQ(table.TypeList().Strings(2), "y:z");
}

TEST(IdMimeTable, FillHandlerRunsInsteadOfDefaultsAndOnEveryMiss) {
  TIdMimeTable table(false, {});
  int calls = 0;
  // The handler fills the table itself, so no defaults are loaded. It runs on the first lookup and
  // on every later miss, but not on a hit.
  table.OnFillTable = [&calls](TIdMimeTable& ASender) {
    ++calls;
    TStringList rows;
    rows.Add(".own=x/own");
    ASender.LoadMappings(rows, '=');
  };
  EXPECT_EQ(table.TypeForFile("a.own"), "x/own");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(table.TypeForFile("a.own"), "x/own");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(table.TypeForFile("a.html"), "application/octet-stream");
  EXPECT_EQ(calls, 2);

  // Without a handler an empty table loads the defaults on its first miss only.
  TIdMimeTable lazy(false, {});
  EXPECT_EQ(lazy.ExtensionList().Count(), 0);
  EXPECT_EQ(lazy.TypeForFile("a.htm"), "text/html");
}

TEST(IdMimeTable, ConcurrentMissesWithHandler) {
  TIdMimeTable table(false, {});
  table.OnFillTable = [](TIdMimeTable& ASender) {
    TStringList rows;
    rows.Add(".own=x/own");
    ASender.LoadMappings(rows, '=');
  };
  // Four threads alternate hits and misses, so the handler reloads while other threads look up,
  // and each result must still be right.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&table] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(table.TypeForFile(i % 2 ? "a.own" : "a.miss"),
                  i % 2 ? "x/own" : "application/octet-stream");
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

TEST(IdMimeTable, RandomNamesAndFiles) {
  std::mt19937 random(6);
  std::string bytes;
  for (int round = 0; round < 200; ++round) {
    bytes.resize(random() % 64);
    for (char& c : bytes) {
      // Characters that matter in paths and mime.types lines, with about one in four flipped by
      // random bits to reach other bytes.
      c = static_cast<char>("..\\:/=#\t \nab"[random() % 12] ^ (random() % 4 == 0 ? random() : 0));
    }
    MimeTypesFile file(bytes);
    TIdMimeTable table(true, {file.Name()});
    // Whatever the file and the name, a lookup gives some non-empty type.
    EXPECT_FALSE(table.TypeForFile(bytes).empty());
  }
}

} // namespace
} // namespace quillet
