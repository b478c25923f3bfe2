#pragma once

#include "platform/Stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillet {

// The byte limit that means "everything from the stream's position on".
inline constexpr std::int32_t CoderNoLimit = 2147483647;

// Turns bytes into text.
class TIdEncoder {
public:
  virtual ~TIdEncoder() = default;

  // The encoded text of the bytes from the stream's position on, at most ABytes of them.
  virtual std::string Encode(TStream& ASrcStream, std::int32_t ABytes = CoderNoLimit) = 0;
  std::string EncodeToText(std::string_view AText);

  // Encodes with a fresh instance of the encoder class.
  template <typename TEncoderClass>
  static std::string EncodeTextOnce(std::string_view AText) {
    static_assert(std::is_base_of_v<TIdEncoder, TEncoderClass>);
    TEncoderClass encoder;
    return encoder.EncodeToText(AText);
  }
};

// Turns text back into bytes.
class TIdDecoder {
public:
  virtual ~TIdDecoder() = default;

  virtual void DecodeToStream(std::string_view AIn, TStream& ADestStream) = 0;
  std::string DecodeToText(std::string_view AIn);

  // Decodes with a fresh instance of the decoder class.
  template <typename TDecoderClass>
  static std::string DecodeTextOnce(std::string_view AIn) {
    static_assert(std::is_base_of_v<TIdDecoder, TDecoderClass>);
    TDecoderClass decoder;
    return decoder.DecodeToText(AIn);
  }
};

} // namespace quillet
