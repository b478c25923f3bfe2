#pragma once

#include "platform/StringList.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The system's own extension-to-type files, in the order they apply:
// /etc/mime.types, then ~/.mime.types (left out when HOME is not set).
std::vector<std::string> SystemMimeTypeFiles();

// Appends the built-in rows (".ext=type") and then the pairs of the given mime.types
// files to an empty list; a list that already holds rows is left alone. A pair from a
// file replaces the first row for its extension, so later files win over earlier ones
// and every file wins over the built-in rows. A file that cannot be read adds nothing.
void FillDefaultMimeList(TStringList& VMimeList,
                         const std::vector<std::string>& ASystemFiles = SystemMimeTypeFiles());

// Maps file extensions (lower case, leading ".") to MIME types (lower case).
class TIdMimeTable {
public:
  // With AAutoFill the table is filled at once (EnsureFilled). ASystemFiles are the
  // mime.types files read when the built-in defaults are loaded.
  explicit TIdMimeTable(bool AAutoFill = true,
                        std::vector<std::string> ASystemFiles = SystemMimeTypeFiles());
  virtual ~TIdMimeTable() = default;
  TIdMimeTable(const TIdMimeTable&) = delete;
  TIdMimeTable& operator=(const TIdMimeTable&) = delete;

  // Fills the table instead of the built-in defaults; runs again on every lookup miss.
  std::function<void(TIdMimeTable& ASender)> OnFillTable;

  // Loads the built-in rows and the system's files.
  virtual void FillDefaults();
  // Runs OnFillTable when set; otherwise fills the defaults when the table is empty.
  virtual void EnsureFilled();

  // Replaces the table by the rows "extension<separator>type"; the first row for an
  // extension wins and rows without an extension are skipped.
  void LoadMappings(const TStringList& AMimeList, char ASeparator);
  // Raises EIdException "Extension is empty", "Mimetype is empty" or
  // "Extension already exits".
  void AddMapping(std::string_view AExtension, std::string_view AMimeType);
  // The type for the name's extension, "application/octet-stream" when none is known.
  // Safe to call from several threads at once.
  std::string TypeForFile(std::string_view AFileName);

  const TStringList& TypeList() const { return FTypeList; }
  const TStringList& ExtensionList() const { return FExtensionList; }

protected:
  virtual void DoFillTable();

private:
  std::string LookUp(const std::string& AExtension) const;

  TStringList FTypeList;
  TStringList FExtensionList;
  std::vector<std::string> FSystemFiles;
  // A miss may refill the lists (always so with OnFillTable set): lookups and refills
  // from connection threads take turns. Recursive so that a handler may look up too.
  std::recursive_mutex FLookupLock;
};

} // namespace quillet
