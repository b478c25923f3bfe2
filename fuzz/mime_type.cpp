// File names from request paths looked up in the built-in MIME table.
#include "FuzzInput.h"

#include "platform/SysUtils.h"
#include "protocol/IdMimeTable.h"

#include <cstdlib>
#include <string>

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  // Without the system's files, so that the result does not depend on the machine.
  static TIdMimeTable table(true, {});
  const std::string type = table.TypeForFile(InputText(AData, ASize));
  if (type.empty() || type != LowerCase(type)) {
    std::abort();
  }
  return 0;
}
