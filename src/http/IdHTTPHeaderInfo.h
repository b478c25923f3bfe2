/*
 * Declares typed header properties shared by HTTP requests and responses, plus the fields that
 * each side adds. The entity class owns the raw header block and the conversions to and from it.
 * The request and response classes override those conversions, add their own fields and call the
 * entity versions. Copying goes through Assign, which calls the source's virtual AssignTo. Copy
 * construction and copy assignment are deleted, so Assign is the only way to copy.
 */
#pragma once

#include "http/IdAuthentication.h"
#include "http/IdHeaderList.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quillet {

// The headers that requests and responses share, as typed properties and as the header
// block in HeaderLines.
class TIdEntityHeaderInfo {
public:
  TIdEntityHeaderInfo();
  virtual ~TIdEntityHeaderInfo() = default;
  TIdEntityHeaderInfo(const TIdEntityHeaderInfo&) = delete;
  TIdEntityHeaderInfo& operator=(const TIdEntityHeaderInfo&) = delete;

  // Copies ASource's properties into this header set, as ASource's class decides.
  void Assign(const TIdEntityHeaderInfo& ASource) { ASource.AssignTo(*this); }

  // Fills the properties from HeaderLines.
  virtual void ParseHeaders();
  // Rebuilds HeaderLines from the properties.
  virtual void BuildHeaders();
  // The reset values; clears HeaderLines.
  virtual void ResetHeaders();

  // Written by BuildHeaders as "Cache-control", but never read by ParseHeaders, never reset and
  // never copied by AssignTo.
  const std::string& CacheControl() const { return FCacheControl; }
  void SetCacheControl(std::string AValue) { FCacheControl = std::move(AValue); }
  TIdHeaderList& HeaderLines() { return FHeaderLines; }
  const TIdHeaderList& HeaderLines() const { return FHeaderLines; }
  // Parsed and built, and cleared by the reset, but not copied by AssignTo.
  const std::string& Connection() const { return FConnection; }
  void SetConnection(std::string AValue) { FConnection = std::move(AValue); }
  const std::string& ContentEncoding() const { return FContentEncoding; }
  void SetContentEncoding(std::string AValue) { FContentEncoding = std::move(AValue); }
  const std::string& ContentLanguage() const { return FContentLanguage; }
  void SetContentLanguage(std::string AValue) { FContentLanguage = std::move(AValue); }
  // -1 is no length.
  std::int32_t ContentLength() const { return FContentLength; }
  // Also sets LengthGiven.
  void SetContentLength(std::int32_t AValue);
  // Filled from Range in a request and from Content-Range in a response. When a request is built,
  // both values at 0 mean no Range header.
  std::uint32_t ContentRangeEnd() const { return FContentRangeEnd; }
  void SetContentRangeEnd(std::uint32_t AValue) { FContentRangeEnd = AValue; }
  std::uint32_t ContentRangeStart() const { return FContentRangeStart; }
  void SetContentRangeStart(std::uint32_t AValue) { FContentRangeStart = AValue; }
  // Starts as "text/html" and returns to it on reset. A parse replaces it with the header's value
  // as it stands, and BuildHeaders skips it when empty.
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(std::string AValue) { FContentType = std::move(AValue); }
  const std::string& ContentVersion() const { return FContentVersion; }
  void SetContentVersion(std::string AValue) { FContentVersion = std::move(AValue); }
  // Lines appended to the built header block as they stand.
  TIdHeaderList& CustomHeaders() { return FCustomHeaders; }
  const TIdHeaderList& CustomHeaders() const { return FCustomHeaders; }
  // Local time; 0 is none.
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime AValue) { FDate = AValue; }
  // Besides a date, ParseHeaders also accepts a plain number of seconds, which it adds to the
  // current time.
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime AValue) { FExpires = AValue; }
  // The entity BuildHeaders never emits it; the request BuildHeaders sends it as
  // If-Modified-Since.
  TDateTime LastModified() const { return FLastModified; }
  void SetLastModified(TDateTime AValue) { FLastModified = AValue; }
  const std::string& Pragma() const { return FPragma; }
  void SetPragma(std::string AValue) { FPragma = std::move(AValue); }
  // True after SetContentLength with 0 or more, so a Content-Length of 0 counts as given. AssignTo
  // and the resets leave it unchanged.
  bool LengthGiven() const { return FLengthGiven; }

protected:
  // Assign runs the source's override, so the source's class picks what is copied. The request
  // override then checks the destination's class as well.
  virtual void AssignTo(TIdEntityHeaderInfo& ADest) const;
  // The entity part of the reset, which the derived resets extend.
  void ResetEntityHeaders();

private:
  std::string FCacheControl;
  TIdHeaderList FHeaderLines;
  std::string FConnection;
  std::string FContentEncoding;
  std::string FContentLanguage;
  std::int32_t FContentLength = -1;
  std::uint32_t FContentRangeEnd = 0;
  std::uint32_t FContentRangeStart = 0;
  std::string FContentType = "text/html";
  std::string FContentVersion;
  TIdHeaderList FCustomHeaders;
  // BuildHeaders writes a date only when it is above 0.
  TDateTime FDate = 0;
  TDateTime FExpires = 0;
  TDateTime FLastModified = 0;
  std::string FPragma;
  bool FLengthGiven = false;
};

// The request headers. The server only parses them; BuildHeaders is the client's side.
class TIdRequestHeaderInfo : public TIdEntityHeaderInfo {
public:
  TIdRequestHeaderInfo() = default;

  void ParseHeaders() override;
  void BuildHeaders() override;
  void ResetHeaders() override;

  const std::string& Accept() const { return FAccept; }
  void SetAccept(std::string AValue) { FAccept = std::move(AValue); }
  const std::string& AcceptCharSet() const { return FAcceptCharSet; }
  void SetAcceptCharSet(std::string AValue) { FAcceptCharSet = std::move(AValue); }
  const std::string& AcceptEncoding() const { return FAcceptEncoding; }
  void SetAcceptEncoding(std::string AValue) { FAcceptEncoding = std::move(AValue); }
  const std::string& AcceptLanguage() const { return FAcceptLanguage; }
  void SetAcceptLanguage(std::string AValue) { FAcceptLanguage = std::move(AValue); }
  const std::string& From() const { return FFrom; }
  void SetFrom(std::string AValue) { FFrom = std::move(AValue); }
  // Username and Password reach the wire only through BuildHeaders, when BasicAuthentication is on
  // and no authenticator already gives credentials.
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string AValue) { FPassword = std::move(AValue); }
  const std::string& Referer() const { return FReferer; }
  void SetReferer(std::string AValue) { FReferer = std::move(AValue); }
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(std::string AValue) { FUserAgent = std::move(AValue); }
  const std::string& Username() const { return FUsername; }
  void SetUsername(std::string AValue) { FUsername = std::move(AValue); }
  // Parsed and built, but neither reset nor copied by AssignTo.
  const std::string& Host() const { return FHost; }
  void SetHost(std::string AValue) { FHost = std::move(AValue); }
  bool BasicAuthentication() const { return FBasicAuthentication; }
  void SetBasicAuthentication(bool AValue) { FBasicAuthentication = AValue; }
  // The request builds Proxy-Connection but never parses it.
  const std::string& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(std::string AValue) { FProxyConnection = std::move(AValue); }
  // Owned; none until set or made by BuildHeaders.
  TIdAuthentication* ClientAuthenticator() const { return FClientAuthenticator.get(); }
  // Frees any authenticator held before.
  void SetClientAuthenticator(std::unique_ptr<TIdAuthentication> AValue) {
    FClientAuthenticator = std::move(AValue);
  }

protected:
  void AssignTo(TIdEntityHeaderInfo& ADest) const override;

private:
  // ResetHeaders restores the same defaults for Accept and UserAgent.
  std::string FAccept = "text/html, */*";
  std::string FAcceptCharSet;
  std::string FAcceptEncoding;
  std::string FAcceptLanguage;
  std::string FFrom;
  std::string FPassword;
  std::string FReferer;
  std::string FUserAgent = "Mozilla/3.0 (compatible; Quillet Library)";
  std::string FUsername;
  std::string FHost;
  bool FBasicAuthentication = false;
  std::string FProxyConnection;
  std::unique_ptr<TIdAuthentication> FClientAuthenticator;
};

// The response headers. The server only builds them; ParseHeaders is the client's side.
class TIdResponseHeaderInfo : public TIdEntityHeaderInfo {
public:
  TIdResponseHeaderInfo() = default;

  // There is no BuildHeaders override here, so the entity BuildHeaders alone emits none of
  // Location, Server or ProxyConnection.
  void ParseHeaders() override;
  void ResetHeaders() override;

  const std::string& Location() const { return FLocation; }
  void SetLocation(std::string AValue) { FLocation = std::move(AValue); }
  const std::string& Server() const { return FServer; }
  void SetServer(std::string AValue) { FServer = std::move(AValue); }
  // Parsed from Proxy-Connection; the response reset leaves it as it was.
  const std::string& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(std::string AValue) { FProxyConnection = std::move(AValue); }
  // Holds one entry per Proxy-Authenticate line, collected by ParseHeaders; the setter copies the
  // given list.
  const TIdHeaderList& ProxyAuthenticate() const { return FProxyAuthenticate; }
  void SetProxyAuthenticate(const TIdHeaderList& AValue) { FProxyAuthenticate.Assign(AValue); }
  // Holds one entry per WWW-Authenticate line, filled the same way as ProxyAuthenticate.
  const TIdHeaderList& WWWAuthenticate() const { return FWWWAuthenticate; }
  void SetWWWAuthenticate(const TIdHeaderList& AValue) { FWWWAuthenticate.Assign(AValue); }

private:
  std::string FLocation;
  std::string FServer;
  std::string FProxyConnection;
  TIdHeaderList FProxyAuthenticate;
  TIdHeaderList FWWWAuthenticate;
};

} // namespace quillet
