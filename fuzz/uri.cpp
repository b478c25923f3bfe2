// Request targets split into their parts, and percent-decoding of paths and parameters.
#include "FuzzInput.h"

#include "protocol/IdURI.h"

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view text = InputText(AData, ASize);
  TIdURI uri(text);
  // Every part is cut from the whole text.
  for (const std::string* part :
       {&uri.ProtocolPart(), &uri.HostPart(), &uri.PortPart(), &uri.PathPart(), &uri.DocumentPart(),
        &uri.ParamsPart(), &uri.BookmarkPart(), &uri.UserPart(), &uri.PasswordPart()}) {
    if (part->size() > uri.WholeUri().size() + 1) {
      std::abort();
    }
  }

  // Decoding never lengthens the text and never makes a zero byte out of an escape.
  const std::string decoded = TIdURI::PercentDecode(text);
  if (decoded.size() > text.size() || std::count(decoded.begin(), decoded.end(), '\0') >
                                          std::count(text.begin(), text.end(), '\0')) {
    std::abort();
  }
  return 0;
}
