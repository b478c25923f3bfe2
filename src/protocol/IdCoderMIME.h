#pragma once

#include "protocol/IdCoder3to4.h"

#include <array>

namespace quillet {

// The Base64 alphabet of RFC 2045 in its standard order.
inline constexpr std::array<char, 64> MimeAlphabet = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};

// The decode table of MimeAlphabet, built once at start-up and read-only afterwards.
const TIdDecodeTable& MimeDecodeTable();

class TIdEncoderMIME : public TIdEncoder3to4 {
public:
  TIdEncoderMIME() : TIdEncoder3to4(MimeAlphabet, '=') {}
};

class TIdDecoderMIME : public TIdDecoder4to3 {
public:
  TIdDecoderMIME() : TIdDecoder4to3(MimeDecodeTable(), '=') {}
};

} // namespace quillet
