#pragma once

#include "platform/Collection.h"
#include "platform/DateTime.h"
#include "platform/StringList.h"

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace quillet {

// The expires form of server cookies for a UTC time: "Tue, 2-Jan-2007 13:05:09 GMT".
// Raises as FormatInternetDate does.
std::string FormatCookieExpires(TDateTime AUtcTime);

// A cookie in the Netscape form: name=value with path, expires, domain and secure.
class TIdNetscapeCookie : public TCollectionItem {
public:
  // Appends the cookie to ACollection (none for a cookie on its own).
  explicit TIdNetscapeCookie(TCollection* ACollection);
  // Removes the cookie's name from its collection's domain index, under the index lock.
  ~TIdNetscapeCookie() override;

  // Copies an RFC 2109 cookie (or a descendant) through its header text; other sources
  // are ignored.
  void Assign(const TCollectionItem& ASource) override;

  // Fills the cookie from "name=value; attr=value; flag". Never rejects a text; a text
  // equal to the last one parsed changes nothing.
  void ParseCookieText(const std::string& AText);

  // The text written after "Set-Cookie: ". Producing it may record a fresh expiry.
  virtual std::string CookieHeaderText() const;
  virtual void SetExpiresText(const std::string& AText);
  virtual std::string ServerCookieText() const;
  // CookieKey "=" CookieValue, both always present.
  virtual std::string ClientCookieText() const;
  // Reads the attributes from the parts after the first: "NAME=value" with upper-case
  // names, or an upper-case flag.
  virtual void LoadAttributes(const TStringList& AParts);
  // Whether the cookie's domain fits the host.
  virtual bool MatchesHost(std::string_view AHost) const;

  const std::string& LastCookieText() const { return FLastCookieText; }
  const std::string& DomainAttr() const { return FDomainAttr; }
  void SetDomainAttr(std::string AValue) { FDomainAttr = std::move(AValue); }
  const std::string& ExpiresAttr() const { return FExpiresAttr; }
  const std::string& CookieKey() const { return FCookieKey; }
  void SetCookieKey(std::string AValue) { FCookieKey = std::move(AValue); }
  const std::string& PathAttr() const { return FPathAttr; }
  void SetPathAttr(std::string AValue) { FPathAttr = std::move(AValue); }
  bool SecureFlag() const { return FSecureFlag; }
  void SetSecureFlag(bool AValue) { FSecureFlag = AValue; }
  const std::string& CookieValue() const { return FCookieValue; }
  void SetCookieValue(std::string AValue) { FCookieValue = std::move(AValue); }
  bool OmitExpires() const { return FOmitExpires; }
  void SetOmitExpires(bool AValue) { FOmitExpires = AValue; }

protected:
  // A server cookie refreshes its expiry each time its text is produced.
  void RecordExpires(std::string AText) const { FExpiresAttr = std::move(AText); }

private:
  std::string FLastCookieText;
  std::string FDomainAttr;
  mutable std::string FExpiresAttr;
  std::string FCookieKey;
  std::string FPathAttr;
  bool FSecureFlag = false;
  std::string FCookieValue;
  bool FOmitExpires = false;
};

// A cookie with the RFC 2109 attributes max-age, version and comment.
class TIdCookieRFC2109 : public TIdNetscapeCookie {
public:
  explicit TIdCookieRFC2109(TCollection* ACollection);

  std::string CookieHeaderText() const override;
  // Also derives MaxAgeSeconds from a readable date.
  void SetExpiresText(const std::string& AText) override;
  void LoadAttributes(const TStringList& AParts) override;

  // -1 means none.
  std::int64_t MaxAgeSeconds() const { return FMaxAgeSeconds; }
  void SetMaxAgeSeconds(std::int64_t AValue) { FMaxAgeSeconds = AValue; }
  const std::string& VersionAttr() const { return FVersionAttr; }
  void SetVersionAttr(std::string AValue) { FVersionAttr = std::move(AValue); }
  const std::string& CommentAttr() const { return FCommentAttr; }
  void SetCommentAttr(std::string AValue) { FCommentAttr = std::move(AValue); }

private:
  std::int64_t FMaxAgeSeconds = -1;
  std::string FVersionAttr;
  std::string FCommentAttr;
};

// A cookie the server sends: a max-age is written as an expires date in GMT.
class TIdServerCookie : public TIdCookieRFC2109 {
public:
  explicit TIdServerCookie(TCollection* ACollection);

  std::string CookieHeaderText() const override;
};

// Domain texts, each with an attached TStringList of cookie names. The attached lists
// are made with new and belong to the TIdCookies that holds this index.
class TIdCookieList : public TStringList {};

enum TIdCookieIndexAccess { iaRead, iaWrite };

// The cookies of one request or response.
class TIdCookies : public TCollection {
public:
  // AOwner is the record the cookies belong to; not owned.
  explicit TIdCookies(void* AOwner = nullptr) : FOwner(AOwner) {}
  ~TIdCookies() override;

  void* Owner() const { return FOwner; }

  TIdCookieRFC2109* AddCookieItem();
  TIdCookieRFC2109* AddCookieFromText(const std::string& AText);
  // Raises EInvalidCast when the item is not an RFC 2109 cookie.
  TIdCookieRFC2109* CookieAt(int AIndex) const;
  // The first index at or after AFrom whose name equals AName (ASCII case ignored); -1
  // when none.
  int FindCookieIndex(int AFrom, std::string_view AName) const;

  // Takes the index lock shared (iaRead) or exclusive (iaWrite) and gives the index;
  // UnlockDomainIndex with the same access releases it.
  TIdCookieList& LockDomainIndex(TIdCookieIndexAccess AAccess);
  void UnlockDomainIndex(TIdCookieIndexAccess AAccess);

protected:
  TCollectionItem* CreateItem() override;

private:
  void* FOwner;
  TIdCookieList FDomainIndex;
  std::shared_mutex FIndexLock;
};

// The cookie collection of the HTTP records, which also makes server cookies.
class TIdServerCookies : public TIdCookies {
public:
  using TIdCookies::TIdCookies;

  TIdServerCookie* AddServerCookieItem();
};

} // namespace quillet
