#include "platform/Exception.h"

namespace quillet::detail {

std::string FormatList(std::string_view AFormat, const std::string* AArgs, std::size_t ACount) {
  // Grown as it fills rather than reserved: the usual results (addresses, numbers) fit in
  // the string itself and need no allocation.
  std::string result;
  std::size_t next = 0;
  for (std::size_t i = 0; i < AFormat.size(); ++i) {
    const char c = AFormat[i];
    if (c == '%' && i + 1 < AFormat.size()) {
      const char kind = AFormat[i + 1];
      if (kind == '%') {
        result += '%';
        ++i;
        continue;
      }
      if ((kind == 's' || kind == 'd') && next < ACount) {
        result += AArgs[next++];
        ++i;
        continue;
      }
    }
    result += c;
  }
  return result;
}

} // namespace quillet::detail
