#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillet {

// The platform's exception: a message and nothing else. Every error family of the
// system derives from it.
class Exception : public std::exception {
public:
  explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string AMessage) { FMessage = std::move(AMessage); }
  // The class name as the system reports it (thread error records, logs).
  virtual const char* ClassName() const noexcept { return "Exception"; }

private:
  std::string FMessage;
};

// Declares an exception class with the given base and a matching ClassName().
#define QUILLET_EXCEPTION(Name, Base)                                                              \
  class Name : public Base {                                                                       \
  public:                                                                                          \
    using Base::Base;                                                                              \
    const char* ClassName() const noexcept override { return #Name; }                              \
  }

QUILLET_EXCEPTION(EConvertError, Exception);
QUILLET_EXCEPTION(EStreamError, Exception);
QUILLET_EXCEPTION(EReadError, EStreamError);
QUILLET_EXCEPTION(EWriteError, EStreamError);
QUILLET_EXCEPTION(EFOpenError, EStreamError);
QUILLET_EXCEPTION(EListError, Exception);
QUILLET_EXCEPTION(EAssignError, Exception);
QUILLET_EXCEPTION(EInvalidCast, Exception);

namespace detail {
inline std::string FormatArgText(std::string_view AText) {
  return std::string(AText);
}
inline std::string FormatArgText(const char* AText) {
  return AText ? AText : "";
}
inline std::string FormatArgText(const std::string& AText) {
  return AText;
}
template <typename T>
requires std::is_integral_v<T> std::string FormatArgText(T AValue) {
  return std::to_string(AValue);
}
std::string FormatList(std::string_view AFormat, const std::string* AArgs, std::size_t ACount);
} // namespace detail

// Fills "%s" and "%d" placeholders in order with the arguments ("%%" is a percent sign).
// Placeholders without an argument stay as they are.
template <typename... Args>
std::string Format(std::string_view AFormat, const Args&... AArgs) {
  const std::string texts[] = {detail::FormatArgText(AArgs)..., std::string()};
  return detail::FormatList(AFormat, texts, sizeof...(AArgs));
}

} // namespace quillet
