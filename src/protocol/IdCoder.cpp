/*
 * Adds text conveniences to the coders: encoding wraps the text in a TIdReadMemoryStream, and
 * decoding collects the bytes in a TStringStream.
 */
#include "protocol/IdCoder.h"

#include "protocol/IdGlobal.h"

namespace quillet {

std::string TIdEncoder::EncodeToText(std::string_view AText) {
  TIdReadMemoryStream stream(AText.data(), static_cast<std::int64_t>(AText.size()));
  return Encode(stream);
}

std::string TIdDecoder::DecodeToText(std::string_view AIn) {
  TStringStream stream;
  DecodeToStream(AIn, stream);
  return stream.DataString();
}

} // namespace quillet
