// Base64 texts as they arrive in "Authorization: Basic": any text either decodes or is
// refused for its length, and encoded bytes decode back to themselves.
#include "FuzzInput.h"

#include "protocol/IdCoderMIME.h"
#include "protocol/IdException.h"

#include <cstdlib>
#include <string>

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view text = InputText(AData, ASize);
  try {
    const std::string decoded = TIdDecoder::DecodeTextOnce<TIdDecoderMIME>(text);
    if (decoded.size() > text.size() / 4 * 3) {
      std::abort();
    }
  } catch (const EIdException&) {
    // Refused for a length that is not a multiple of four.
    if (text.size() % 4 == 0) {
      std::abort();
    }
  }

  const std::string encoded = TIdEncoder::EncodeTextOnce<TIdEncoderMIME>(text);
  if (TIdDecoder::DecodeTextOnce<TIdDecoderMIME>(encoded) != text) {
    std::abort();
  }
  return 0;
}
