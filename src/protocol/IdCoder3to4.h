#pragma once

#include "protocol/IdCoder.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

// Entry c-1 holds the 6-bit value of the character with code c (1 to 127), 255 for a
// character outside the alphabet.
using TIdDecodeTable = std::array<std::uint8_t, 127>;

// Sets every entry to 255, then each alphabet character's entry to its position.
void BuildDecodeTable(std::string_view AAlphabet, TIdDecodeTable& VTable);

// Three bytes to four characters of a 64-character coding table, with a fill character
// for a short last group.
class TIdEncoder3to4 : public TIdEncoder {
public:
  // Raises EIdException "Uneven size in Encode." for a limit that is not a multiple of 3
  // (the no-limit value excepted).
  std::string Encode(TStream& ASrcStream, std::int32_t ABytes = CoderNoLimit) override;

  std::string CodingTable() const { return std::string(FCodingTable.data(), FCodingTable.size()); }
  char FillChar() const { return FFillChar; }
  void SetFillChar(char AFillChar) { FFillChar = AFillChar; }

protected:
  TIdEncoder3to4(const std::array<char, 64>& ACodingTable, char AFillChar)
      : FCodingTable(ACodingTable), FFillChar(AFillChar) {}

private:
  std::array<char, 64> FCodingTable;
  char FFillChar;
};

// Four characters to three bytes through a decode table.
class TIdDecoder4to3 : public TIdDecoder {
public:
  // Raises EIdException "Uneven size in DecodeToStream." for a text whose length is not a
  // multiple of 4. Characters outside the alphabet are not rejected: their value 255 is
  // combined unmasked, so such a group yields bytes without meaning.
  void DecodeToStream(std::string_view AIn, TStream& ADestStream) override;

  char FillChar() const { return FFillChar; }
  void SetFillChar(char AFillChar) { FFillChar = AFillChar; }

protected:
  TIdDecoder4to3(const TIdDecodeTable& ADecodeTable, char AFillChar)
      : FDecodeTable(ADecodeTable), FFillChar(AFillChar) {}

private:
  std::uint32_t CharValue(char AChar) const;

  TIdDecodeTable FDecodeTable;
  char FFillChar;
};

} // namespace quillet
