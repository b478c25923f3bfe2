/*
 * Parses and writes cookie texts for the HTTP records, and keeps a locked name index for each
 * cookie collection. ParseCookieText splits a header value into parts, takes the first part as
 * name and value, and hands the upper-cased rest to the virtual LoadAttributes, which each class
 * extends. CookieHeaderText goes the other way, with each class appending its own attributes. An
 * RFC 2109 cookie turns a max-age it reads into an expires text, and a server cookie refreshes
 * that expires text every time its text is produced. TIdCookies gives out its domain index only
 * under a shared lock, and item destructors take that lock exclusively.
 */
#include "http/IdCookie.h"

#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "protocol/IdDateTime.h"
#include "protocol/IdGlobal.h"

#include <cmath>

namespace quillet {

namespace {

// An empty value appends nothing, so a cookie with no value does not even write its name; "; "
// goes in only when something came before.
void AppendCookieAttribute(std::string& VText, std::string_view AName, std::string_view AValue) {
  if (AValue.empty()) {
    return;
  }
  if (!VText.empty()) {
    VText += "; ";
  }
  VText.append(AName);
  VText += '=';
  VText.append(AValue);
}

void AppendCookieFlag(std::string& VText, std::string_view AFlag) {
  if (!VText.empty()) {
    VText += "; ";
  }
  VText.append(AFlag);
}

} // namespace

std::string FormatCookieExpires(TDateTime AUtcTime) {
  // The Internet form "Tue, 2 Jan 2007 13:05:09 +0100" with the date joined by "-" and
  // the zone replaced: the value is UTC already.
  std::string text = FormatInternetDate(AUtcTime);
  // Takes the first five space-separated tokens, such as "Tue,", "2", "Jan", "2007" and
  // "13:05:09"; the zone token stays behind in text and is dropped.
  std::string fields[5];
  for (std::string& field : fields) {
    field = CutToken(text, " ");
  }
  return fields[0] + " " + fields[1] + "-" + fields[2] + "-" + fields[3] + " " + fields[4] + " GMT";
}

// TIdNetscapeCookie

TIdNetscapeCookie::TIdNetscapeCookie(TCollection* ACollection) : TCollectionItem(ACollection) {}

TIdNetscapeCookie::~TIdNetscapeCookie() {
  // An item that belongs to another kind of collection, or to none, has no index to update.
  auto* cookies = dynamic_cast<TIdCookies*>(Collection());
  if (cookies == nullptr) {
    return;
  }
  TIdCookieList& index = cookies->LockDomainIndex(iaWrite);
  const int domain = index.IndexOf(FDomainAttr);
  if (domain >= 0) {
    if (auto* names = static_cast<TStringList*>(index.Objects(domain))) {
      // Only the first entry with this name under the cookie's domain is removed, and only while
      // the write lock is held.
      const int name = names->IndexOf(FCookieKey);
      if (name >= 0) {
        names->Delete(name);
      }
    }
  }
  cookies->UnlockDomainIndex(iaWrite);
}

void TIdNetscapeCookie::Assign(const TCollectionItem& ASource) {
  if (const auto* source = dynamic_cast<const TIdCookieRFC2109*>(&ASource)) {
    ParseCookieText(source->CookieHeaderText());
    FOmitExpires = source->OmitExpires();
  }
}

void TIdNetscapeCookie::ParseCookieText(const std::string& AText) {
  // The check runs before anything is stored, so parsing the same text again keeps any attribute
  // that a setter has changed since.
  if (AText == FLastCookieText) {
    return;
  }
  FLastCookieText = AText;

  TStringList parts;
  std::string rest = AText;
  // Example: "a=1; Path=/x; secure" gives "a=1", "Path=/x" and then the trimmed rest "secure"; a
  // text that ends in ";" leaves an empty rest, which is not added.
  while (rest.find(';') != std::string::npos) {
    parts.Add(Trim(CutToken(rest, ";")));
  }
  if (!parts.Empty() && !rest.empty()) {
    parts.Add(Trim(rest));
  }
  // A text without ";" is taken line by line, untrimmed.
  if (parts.Empty()) {
    parts.SetText(AText);
  }

  // Only an empty text gives no part at all; name and value stay empty then.
  const std::string first = parts.Empty() ? std::string() : parts.Strings(0);
  const std::size_t equals = first.find('=');
  // A first part without "=" gives an empty name and the whole part as value; only the first "="
  // splits, so "a=b=c" gives name "a" and value "b=c".
  FCookieKey = equals == std::string::npos ? std::string() : first.substr(0, equals);
  FCookieValue = equals == std::string::npos ? first : first.substr(equals + 1);
  if (!parts.Empty()) {
    parts.Delete(0);
  }

  for (int i = 0; i < parts.Count(); ++i) {
    const std::string& part = parts.Strings(i);
    const std::size_t pos = part.find('=');
    // Only the names are upper-cased, so that LoadAttributes can look them up as "PATH" or
    // "SECURE"; "Path=/X" becomes "PATH=/X" and the value keeps its case.
    if (pos == std::string::npos) {
      parts.SetStrings(i, UpperCase(part));
    } else {
      parts.SetStrings(i, UpperCase(std::string_view(part).substr(0, pos)) + part.substr(pos));
    }
  }
  LoadAttributes(parts);
}

std::string TIdNetscapeCookie::CookieHeaderText() const {
  std::string text;
  AppendCookieAttribute(text, FCookieKey, FCookieValue);
  AppendCookieAttribute(text, "path", FPathAttr);
  if (!FOmitExpires) {
    AppendCookieAttribute(text, "expires", FExpiresAttr);
  }
  AppendCookieAttribute(text, "domain", FDomainAttr);
  if (FSecureFlag) {
    AppendCookieFlag(text, "secure");
  }
  return text;
}

void TIdNetscapeCookie::SetExpiresText(const std::string& AText) {
  FExpiresAttr = AText;
}

std::string TIdNetscapeCookie::ServerCookieText() const {
  return CookieHeaderText();
}

std::string TIdNetscapeCookie::ClientCookieText() const {
  return FCookieKey + "=" + FCookieValue;
}

void TIdNetscapeCookie::LoadAttributes(const TStringList& AParts) {
  std::string path = AParts.Values("PATH");
  // A quoted path loses one quote at each end.
  if (!path.empty() && path.front() == '"') {
    path.erase(0, 1);
  }
  if (!path.empty() && path.back() == '"') {
    path.pop_back();
  }
  FPathAttr = std::move(path);
  // This call is virtual, so an RFC 2109 cookie also derives its max-age here.
  SetExpiresText(AParts.Values("EXPIRES"));
  FDomainAttr = AParts.Values("DOMAIN");
  FSecureFlag = false;
  for (int i = 0; i < AParts.Count(); ++i) {
    // Only a bare flag counts; a part such as "SECURE=1" leaves the flag off.
    if (AParts.Strings(i) == "SECURE") {
      FSecureFlag = true;
      break;
    }
  }
}

bool TIdNetscapeCookie::MatchesHost(std::string_view AHost) const {
  // Addresses and plain host names must match the domain with exact case; only the last branch
  // ignores case.
  if (IsDottedQuad(AHost)) {
    return FDomainAttr == AHost;
  }
  if (IsPlainHostName(AHost)) {
    return IsPlainHostName(FDomainAttr) ? FDomainAttr == AHost : FDomainAttr == DomainPart(AHost);
  }
  return SameText(FDomainAttr, DomainPart(AHost));
}

// TIdCookieRFC2109

TIdCookieRFC2109::TIdCookieRFC2109(TCollection* ACollection) : TIdNetscapeCookie(ACollection) {
  // LoadAttributes turns this off when the parsed text has no expires; otherwise an expires that
  // was read is kept but not written.
  SetOmitExpires(true);
}

std::string TIdCookieRFC2109::CookieHeaderText() const {
  std::string text = TIdNetscapeCookie::CookieHeaderText();
  // The max-age is written only while no expires text is held, so once LoadAttributes has derived
  // a date from it, only that date is written.
  if (FMaxAgeSeconds >= 0 && ExpiresAttr().empty()) {
    AppendCookieAttribute(text, "max-age", IntToStr(FMaxAgeSeconds));
  }
  AppendCookieAttribute(text, "comment", FCommentAttr);
  AppendCookieAttribute(text, "version", FVersionAttr);
  return text;
}

void TIdCookieRFC2109::SetExpiresText(const std::string& AText) {
  if (!AText.empty()) {
    try {
      // The gap between the date and now, in whole seconds: an expiry 1.5 days ahead gives 129600,
      // and a past date gives a negative count.
      const double seconds = std::trunc((ParseInternetDate(AText) - Now()) * SecsPerDay);
      // Dates stay within years 1 to 9999; the bound only keeps the conversion defined.
      if (std::abs(seconds) < 1e15) {
        FMaxAgeSeconds = static_cast<std::int64_t>(seconds);
      }
    } catch (const std::exception&) {
      // An expiry that cannot be computed leaves the max-age as it was.
    }
  }
  TIdNetscapeCookie::SetExpiresText(AText);
}

void TIdCookieRFC2109::LoadAttributes(const TStringList& AParts) {
  TIdNetscapeCookie::LoadAttributes(AParts);
  // This overwrites any max-age that SetExpiresText derived from an EXPIRES part above; a missing
  // or unreadable MAX-AGE gives -1.
  FMaxAgeSeconds = StrToIntDef(AParts.Values("MAX-AGE"), -1);
  FVersionAttr = AParts.Values("VERSION");
  FCommentAttr = AParts.Values("COMMENT");
  if (ExpiresAttr().empty()) {
    SetOmitExpires(false);
    // Example: MAX-AGE=3600 without EXPIRES stores the date one hour ahead, and SetExpiresText
    // then derives the max-age again from that date.
    if (FMaxAgeSeconds >= 0) {
      SetExpiresText(
          FormatInternetDate(Now() + static_cast<double>(FMaxAgeSeconds) / SecsPerDay, false));
    }
  }
}

// TIdServerCookie

TIdServerCookie::TIdServerCookie(TCollection* ACollection) : TIdCookieRFC2109(ACollection) {
  SetOmitExpires(false);
}

std::string TIdServerCookie::CookieHeaderText() const {
  if (MaxAgeSeconds() >= 0) {
    // Now() plus the zone bias is taken as UTC. With a max-age of 3600, the expires written is one
    // hour after that time; because the expires text is then non-empty, the parent writes no
    // max-age.
    const TDateTime utcNow = Now() + ZoneBiasDays();
    RecordExpires(FormatCookieExpires(utcNow + static_cast<double>(MaxAgeSeconds()) / SecsPerDay));
  }
  return TIdCookieRFC2109::CookieHeaderText();
}

// TIdCookies

TIdCookies::~TIdCookies() {
  // The items leave first: each takes the index lock to drop its name.
  Clear();
  // The attached name lists are freed only after Clear, because the item destructors still look
  // them up.
  for (int i = 0; i < FDomainIndex.Count(); ++i) {
    delete static_cast<TStringList*>(FDomainIndex.Objects(i));
  }
}

TCollectionItem* TIdCookies::CreateItem() {
  return new TIdCookieRFC2109(this);
}

TIdCookieRFC2109* TIdCookies::AddCookieItem() {
  return new TIdCookieRFC2109(this);
}

TIdCookieRFC2109* TIdCookies::AddCookieFromText(const std::string& AText) {
  TIdCookieRFC2109* cookie = AddCookieItem();
  cookie->ParseCookieText(AText);
  return cookie;
}

TIdCookieRFC2109* TIdCookies::CookieAt(int AIndex) const {
  // A TIdServerCookie passes because it derives from TIdCookieRFC2109; a plain TIdNetscapeCookie
  // raises.
  auto* cookie = dynamic_cast<TIdCookieRFC2109*>(Items(AIndex));
  if (cookie == nullptr) {
    throw EInvalidCast("Invalid class typecast");
  }
  return cookie;
}

int TIdCookies::FindCookieIndex(int AFrom, std::string_view AName) const {
  // A negative start is read as 0; items that are not cookies are skipped.
  for (int i = AFrom < 0 ? 0 : AFrom; i < Count(); ++i) {
    const auto* cookie = dynamic_cast<const TIdNetscapeCookie*>(Items(i));
    if (cookie != nullptr && SameText(cookie->CookieKey(), AName)) {
      return i;
    }
  }
  return -1;
}

TIdCookieList& TIdCookies::LockDomainIndex(TIdCookieIndexAccess AAccess) {
  // Each call must be paired with UnlockDomainIndex using the same access, because shared and
  // exclusive ownership are released by different calls.
  if (AAccess == iaRead) {
    FIndexLock.lock_shared();
  } else {
    FIndexLock.lock();
  }
  return FDomainIndex;
}

void TIdCookies::UnlockDomainIndex(TIdCookieIndexAccess AAccess) {
  if (AAccess == iaRead) {
    FIndexLock.unlock_shared();
  } else {
    FIndexLock.unlock();
  }
}

TIdServerCookie* TIdServerCookies::AddServerCookieItem() {
  return new TIdServerCookie(this);
}

} // namespace quillet
