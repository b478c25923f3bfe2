/*
 * Converts between bytes and text in fixed groups: three bytes become four characters of a
 * 64-character coding table, and four characters decode back to at most three bytes.
 * BuildDecodeTable inverts an alphabet into a table indexed by character code minus 1, which the
 * decoder reads through CharValue. The encoder reads from the stream's current position, up to a
 * byte limit, and pads a short last group with the fill character. The decoder rebuilds all bytes
 * in memory first and writes them to the destination stream in one call.
 */
#include "protocol/IdCoder3to4.h"

#include "protocol/IdException.h"

namespace quillet {

void BuildDecodeTable(std::string_view AAlphabet, TIdDecodeTable& VTable) {
  VTable.fill(255);
  for (std::size_t i = 0; i < AAlphabet.size(); ++i) {
    const auto code = static_cast<unsigned char>(AAlphabet[i]);
    // Code 0 and codes above 127 have no entry, since entries 0 to 126 stand for codes 1 to 127. A
    // character that occurs twice in the alphabet keeps its later position.
    if (code >= 1 && code <= VTable.size()) {
      VTable[code - 1] = static_cast<std::uint8_t>(i);
    }
  }
}

std::string TIdEncoder3to4::Encode(TStream& ASrcStream, std::int32_t ABytes) {
  if (ABytes != CoderNoLimit && ABytes % 3 != 0) {
    throw EIdException("Uneven size in Encode.");
  }
  std::int64_t count = ASrcStream.Size() - ASrcStream.Position();
  if (count > ABytes) {
    count = ABytes;
  }
  if (count <= 0) {
    return std::string();
  }
  std::string bytes(static_cast<std::size_t>(count), '\0');
  // Read may deliver fewer bytes than asked, so the buffer is cut to what actually arrived.
  bytes.resize(static_cast<std::size_t>(ASrcStream.Read(bytes.data(), count)));

  std::string result;
  // Four characters for every started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8
  // characters.
  result.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // A short last group is packed with zero bits for its missing bytes. With the MIME table, the
    // single byte 0x4D packs to 0x4D0000, which gives indices 19 and 16, so the output is "TQ==".
    const std::size_t inGroup = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group <<= 8;
      if (j < inGroup) {
        group |= static_cast<unsigned char>(bytes[i + j]);
      }
    }
    result += FCodingTable[(group >> 18) & 63];
    result += FCodingTable[(group >> 12) & 63];
    // The third character needs at least two real bytes and the fourth needs three. Otherwise the
    // fill character stands in their place.
    result += inGroup > 1 ? FCodingTable[(group >> 6) & 63] : FFillChar;
    result += inGroup > 2 ? FCodingTable[group & 63] : FFillChar;
  }
  return result;
}

std::uint32_t TIdDecoder4to3::CharValue(char AChar) const {
  const auto code = static_cast<unsigned char>(AChar);
  // Codes outside the table's range get 255, the same value as a character missing from the
  // alphabet.
  return (code >= 1 && code <= FDecodeTable.size()) ? FDecodeTable[code - 1] : 255;
}

void TIdDecoder4to3::DecodeToStream(std::string_view AIn, TStream& ADestStream) {
  if (AIn.size() % 4 != 0) {
    throw EIdException("Uneven size in DecodeToStream.");
  }
  std::string bytes;
  bytes.reserve(AIn.size() / 4 * 3);
  for (std::size_t i = 0; i < AIn.size(); i += 4) {
    // When a fill character stands in the third or fourth position, its value only reaches the low
    // bits. Those bits belong to bytes that the checks below drop.
    const std::uint32_t group = (CharValue(AIn[i]) << 18) | (CharValue(AIn[i + 1]) << 12) |
                                (CharValue(AIn[i + 2]) << 6) | CharValue(AIn[i + 3]);
    bytes += static_cast<char>((group >> 16) & 255);
    // A fill in the third position ends the group after one byte, whatever the fourth character
    // is. A fill only in the fourth position ends it after two bytes.
    if (AIn[i + 2] != FFillChar) {
      bytes += static_cast<char>((group >> 8) & 255);
      if (AIn[i + 3] != FFillChar) {
        bytes += static_cast<char>(group & 255);
      }
    }
  }
  // An empty input text writes nothing to the stream.
  if (!bytes.empty()) {
    ADestStream.WriteText(bytes);
  }
}

} // namespace quillet
