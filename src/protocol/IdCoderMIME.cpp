#include "protocol/IdCoderMIME.h"

namespace quillet {

namespace {

TIdDecodeTable MakeMimeDecodeTable() {
  TIdDecodeTable table{};
  BuildDecodeTable(std::string_view(MimeAlphabet.data(), MimeAlphabet.size()), table);
  return table;
}

} // namespace

const TIdDecodeTable& MimeDecodeTable() {
  // Built once, on first use, under the language's thread-safe initialisation.
  static const TIdDecodeTable table = MakeMimeDecodeTable();
  return table;
}

} // namespace quillet
