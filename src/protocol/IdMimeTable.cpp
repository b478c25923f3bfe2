/*
 * Maps file extensions to MIME types. A default list of ".ext=type" rows starts from the built-in
 * rows, and mime.types files found on the system then override or extend it. LoadMappings turns
 * such rows into two parallel lists, lower-cased extensions and their types, where the first row
 * of an extension wins. TypeForFile takes the extension from a file name and looks it up under a
 * lock. On a miss it fills the table, through OnFillTable or the defaults, tries once more, and
 * falls back to application/octet-stream.
 */
#include "protocol/IdMimeTable.h"

#include "platform/SysUtils.h"
#include "protocol/IdException.h"

#include <cstdlib>
#include <fstream>
#include <unordered_map>

namespace quillet {

namespace {

// Order matters: ".xbm" and ".xml" stand twice and the first row wins.
constexpr std::string_view BuiltInRows[] = {
    // Audio
    ".aiff=audio/x-aiff", ".au=audio/basic", ".mid=midi/mid", ".mp3=audio/x-mpg",
    ".m3u=audio/x-mpegurl", ".qcp=audio/vnd.qcelp", ".ra=audio/x-realaudio", ".wav=audio/x-wav",
    ".gsm=audio/x-gsm", ".wax=audio/x-ms-wax", ".wma=audio/x-ms-wma", ".ram=audio/x-pn-realaudio",
    ".mjf=audio/x-vnd.AudioExplosion.MjuiceMediaFile",
    // Images
    ".bmp=image/bmp", ".gif=image/gif", ".jpg=image/jpeg", ".jpeg=image/jpeg", ".jpe=image/jpeg",
    ".pict=image/x-pict", ".png=image/x-png", ".svg=image/svg-xml", ".tif=image/x-tiff",
    ".rf=image/vnd.rn-realflash", ".rp=image/vnd.rn-realpix", ".ico=image/x-icon",
    ".art=image/x-jg", ".pntg=image/x-macpaint", ".qtif=image/x-quicktime", ".sgi=image/x-sgi",
    ".targa=image/x-targa", ".xbm=image/xbm", ".psd=image/x-psd", ".pnm=image/x-portable-anymap",
    ".pbm=image/x-portable-bitmap", ".pgm=image/x-portable-graymap", ".ppm=image/x-portable-pixmap",
    ".rgb=image/x-rgb", ".xbm=image/x-xbitmap", ".xpm=image/x-xpixmap", ".xwd=image/x-xwindowdump",
    // Text
    ".323=text/h323", ".xml=text/xml", ".uls=text/iuls", ".txt=text/plain", ".rtx=text/richtext",
    ".wsc=text/scriptlet", ".rt=text/vnd.rn-realtext", ".htt=text/webviewhtml",
    ".htc=text/x-component", ".vcf=text/x-vcard",
    // Video
    ".avi=video/x-msvideo", ".flc=video/flc", ".mpeg=video/x-mpeg2a", ".mov=video/quicktime",
    ".rv=video/vnd.rn-realvideo", ".ivf=video/x-ivf", ".wm=video/x-ms-wm", ".wmp=video/x-ms-wmp",
    ".wmv=video/x-ms-wmv", ".wmx=video/x-ms-wmx", ".wvx=video/x-ms-wvx",
    ".rms=video/vnd.rn-realvideo-secure", ".asx=video/x-ms-asf-plugin", ".movie=video/x-sgi-movie",
    // Applications
    ".wmd=application/x-ms-wmd", ".wms=application/x-ms-wms", ".wmz=application/x-ms-wmz",
    ".p12=application/x-pkcs12", ".p7b=application/x-pkcs7-certificates",
    ".p7r=application/x-pkcs7-certreqresp", ".qtl=application/x-quicktimeplayer",
    ".rtsp=application/x-rtsp", ".swf=application/x-shockwave-flash", ".sit=application/x-stuffit",
    ".tar=application/x-tar", ".man=application/x-troff-man", ".urls=application/x-url-list",
    ".zip=application/x-zip-compressed", ".cdf=application/x-cdf",
    ".fml=application/x-file-mirror-list", ".fif=application/fractals",
    ".spl=application/futuresplash", ".hta=application/hta", ".hqx=application/mac-binhex40",
    ".doc=application/msword", ".pdf=application/pdf", ".p10=application/pkcs10",
    ".p7m=application/pkcs7-mime", ".p7s=application/pkcs7-signature",
    ".cer=application/x-x509-ca-cert", ".crl=application/pkix-crl", ".ps=application/postscript",
    ".sdp=application/x-sdp", ".setpay=application/set-payment-initiation",
    ".setreg=application/set-registration-initiation", ".smil=application/smil",
    ".ssm=application/streamingmedia", ".xfdf=application/vnd.adobe.xfdf",
    ".fdf=application/vnd.fdf", ".xls=application/x-msexcel",
    ".sst=application/vnd.ms-pki.certstore", ".pko=application/vnd.ms-pki.pko",
    ".cat=application/vnd.ms-pki.seccat", ".stl=application/vnd.ms-pki.stl",
    ".rmf=application/vnd.rmf", ".rm=application/vnd.rn-realmedia",
    ".rnx=application/vnd.rn-realplayer", ".rjs=application/vnd.rn-realsystem-rjs",
    ".rmx=application/vnd.rn-realsystem-rmx", ".rmp=application/vnd.rn-rn_music_package",
    ".rsml=application/vnd.rn-rsml", ".vsl=application/x-cnet-vsl", ".z=application/x-compress",
    ".tgz=application/x-compressed", ".dir=application/x-director", ".gz=application/x-gzip",
    ".uin=application/x-icq", ".hpf=application/x-icq-hpf", ".pnq=application/x-icq-pnq",
    ".scm=application/x-icq-scm", ".ins=application/x-internet-signup", ".iii=application/x-iphone",
    ".latex=application/x-latex", ".nix=application/x-mix-transfer",
    // Wireless
    ".wbmp=image/vnd.wap.wbmp", ".wml=text/vnd.wap.wml", ".wmlc=application/vnd.wap.wmlc",
    ".wmls=text/vnd.wap.wmlscript", ".wmlsc=application/vnd.wap.wmlscriptc",
    // Web and markup
    ".css=text/css", ".htm=text/html", ".html=text/html", ".shtml=server-parsed-html",
    ".xml=text/xml", ".sgm=text/sgml", ".sgml=text/sgml"};
// The count check makes any added or removed row fail to compile until the count is updated.
static_assert(std::size(BuiltInRows) == 136);

constexpr std::string_view OctetStream = "application/octet-stream";

bool IsFieldSpace(char c) {
  // "\r" is included so that CRLF files split cleanly, since getline strips only the "\n".
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Sets the row for ".ext" to ".ext=type": the first row of that extension is replaced,
// or a row is appended. VFirstRow maps lower-case extensions to their first row.
void SetMimeRow(TStringList& VMimeList, std::unordered_map<std::string, int>& VFirstRow,
                const std::string& AExtension, std::string_view AMimeType) {
  std::string row = AExtension + "=";
  row.append(AMimeType);
  // The key is lower-cased, so ".JPG" in a file replaces the ".jpg" row. try_emplace keeps the
  // index of the first row of an extension.
  const auto [it, added] = VFirstRow.try_emplace(LowerCase(AExtension), VMimeList.Count());
  if (added) {
    VMimeList.Add(std::move(row));
  } else {
    // The row is replaced where it stands, so a file entry overrides a built-in row, and a later
    // file overrides an earlier one.
    VMimeList.SetStrings(it->second, std::move(row));
  }
}

// One mime.types file: each line is a type followed by its extensions (without "."),
// separated by blanks; "#" starts a comment.
void ApplyMimeTypesFile(const std::string& AFileName, TStringList& VMimeList,
                        std::unordered_map<std::string, int>& VFirstRow) {
  // A file that is missing or unreadable fails to open, so the loop body never runs and nothing is
  // reported.
  std::ifstream file(AFileName, std::ios::binary);
  std::string line;
  while (file && std::getline(file, line)) {
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    while (true) {
      std::size_t start = 0;
      while (start < rest.size() && IsFieldSpace(rest[start])) {
        ++start;
      }
      // "#" starts a comment only at the beginning of a field, and the rest of the line is then
      // ignored.
      if (start == rest.size() || rest[start] == '#') {
        break;
      }
      std::size_t end = start;
      while (end < rest.size() && !IsFieldSpace(rest[end])) {
        ++end;
      }
      fields.push_back(rest.substr(start, end - start));
      rest.remove_prefix(end);
    }
    // The first field is the type and each further field is an extension. "text/plain txt text"
    // sets ".txt" and ".text", while a line holding only a type adds nothing.
    for (std::size_t i = 1; i < fields.size(); ++i) {
      // Appended rather than "." + text: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
      std::string extension = ".";
      extension += fields[i];
      SetMimeRow(VMimeList, VFirstRow, extension, fields[0]);
    }
  }
}

// The extension of a file name: from the last "." after the last path delimiter ("/" here,
// "\" and ":" in names from other systems), the "." included; empty without one.
std::string FileExtension(std::string_view AFileName) {
  // The last of ".", "\\", ":" and "/" decides: "a.tar.gz" gives ".gz", and "dir.d/file" ends at
  // "/", so it gives an empty extension.
  const std::size_t pos = AFileName.find_last_of(".\\:/");
  if (pos == std::string_view::npos || AFileName[pos] != '.') {
    return std::string();
  }
  return std::string(AFileName.substr(pos));
}

} // namespace

std::vector<std::string> SystemMimeTypeFiles() {
  // The per-user file comes after the system file, and later files override earlier ones, so user
  // entries win.
  std::vector<std::string> files{"/etc/mime.types"};
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    files.push_back(std::string(home) + "/.mime.types");
  }
  return files;
}

void FillDefaultMimeList(TStringList& VMimeList, const std::vector<std::string>& ASystemFiles) {
  // A list that already holds rows is left exactly as given, with no defaults merged into it.
  if (!VMimeList.Empty()) {
    return;
  }
  std::unordered_map<std::string, int> firstRow;
  for (std::string_view row : BuiltInRows) {
    const std::string extension(row.substr(0, row.find('=')));
    // For the duplicated ".xbm" and ".xml", the map keeps the first row's index. Later duplicates
    // still enter the list, but LoadMappings skips them.
    firstRow.try_emplace(extension, VMimeList.Count());
    VMimeList.Add(std::string(row));
  }
  for (const std::string& fileName : ASystemFiles) {
    ApplyMimeTypesFile(fileName, VMimeList, firstRow);
  }
}

TIdMimeTable::TIdMimeTable(bool AAutoFill, std::vector<std::string> ASystemFiles)
    : FSystemFiles(std::move(ASystemFiles)) {
  // Without auto-fill the table starts empty and is filled on the first lookup miss.
  if (AAutoFill) {
    EnsureFilled();
  }
}

void TIdMimeTable::FillDefaults() {
  TStringList rows;
  FillDefaultMimeList(rows, FSystemFiles);
  // "=" matches the ".ext=type" format of the default rows.
  LoadMappings(rows, '=');
}

void TIdMimeTable::EnsureFilled() {
  // A handler replaces the default fill completely. It runs on every lookup miss, even when the
  // table already holds entries.
  if (OnFillTable) {
    DoFillTable();
  } else if (FExtensionList.Empty()) {
    FillDefaults();
  }
}

void TIdMimeTable::DoFillTable() {
  if (OnFillTable) {
    OnFillTable(*this);
  }
}

void TIdMimeTable::LoadMappings(const TStringList& AMimeList, char ASeparator) {
  // Loading replaces the whole table instead of adding to it.
  FTypeList.Clear();
  FExtensionList.Clear();
  for (int i = 0; i < AMimeList.Count(); ++i) {
    const std::string& row = AMimeList.Strings(i);
    const std::size_t separator = row.find(ASeparator);
    // Rows with no separator, or with nothing before it, are skipped.
    if (separator == std::string::npos || separator == 0) {
      continue;
    }
    // An extension without a leading "." gets one, so "jpg=image/jpeg" and ".jpg=image/jpeg" map
    // the same key.
    std::string extension = LowerCase(std::string_view(row).substr(0, separator));
    if (extension.front() != '.') {
      extension.insert(0, 1, '.');
    }
    // Only the first row of an extension is taken, which keeps AddMapping from raising on a
    // duplicate. A row with an empty type still makes AddMapping raise and ends the load.
    if (FExtensionList.IndexOf(extension) < 0) {
      AddMapping(extension, std::string_view(row).substr(separator + 1));
    }
  }
}

void TIdMimeTable::AddMapping(std::string_view AExtension, std::string_view AMimeType) {
  // Both the extension and the type are stored lower-cased, so "JPG" is stored as ".jpg".
  std::string extension = LowerCase(AExtension);
  if (extension.empty()) {
    throw EIdException("Extension is empty");
  }
  if (extension.front() != '.') {
    extension.insert(0, 1, '.');
  }
  std::string mimeType = LowerCase(AMimeType);
  if (mimeType.empty()) {
    throw EIdException("Mimetype is empty");
  }
  if (FExtensionList.IndexOf(extension) >= 0) {
    throw EIdException("Extension already exits");
  }
  // The two lists grow together, so index i in one matches index i in the other, which LookUp
  // relies on.
  FExtensionList.Add(std::move(extension));
  FTypeList.Add(std::move(mimeType));
}

std::string TIdMimeTable::LookUp(const std::string& AExtension) const {
  // The extension must already carry its "." and be lower case, as TypeForFile supplies it.
  const int index = FExtensionList.IndexOf(AExtension);
  return index < 0 ? std::string() : FTypeList.Strings(index);
}

std::string TIdMimeTable::TypeForFile(std::string_view AFileName) {
  // A name with no extension gives an empty key. That lookup misses, triggers a fill and ends in
  // the octet-stream default.
  const std::string extension = LowerCase(FileExtension(AFileName));
  // The lock covers both lookups and the fill, so one caller cannot read while another's fill is
  // clearing and reloading the lists.
  std::lock_guard lock(FLookupLock);
  std::string mimeType = LookUp(extension);
  if (mimeType.empty()) {
    EnsureFilled();
    mimeType = LookUp(extension);
  }
  // An empty result means no mapping was found, even after filling.
  return mimeType.empty() ? std::string(OctetStream) : mimeType;
}

} // namespace quillet
