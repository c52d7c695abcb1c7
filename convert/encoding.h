// Stored texts are in a DOS or Windows code page; output is UTF-8. Every
// supported code page is single-byte, so iconv builds one table of 256
// entries per code page and conversion is a lookup. Bytes the code page does
// not define become U+FFFD and are counted, never dropped.
#ifndef QAD_TOOL_ENCODING_H
#define QAD_TOOL_ENCODING_H

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace qad::host {
class OpenedDatabase;
}

namespace qad::tool {

// The iconv name of each code page; null for raw and auto.
const char* iconv_name(Encoding encoding);

// The DOS or Windows code page the texts read most like words in: letters
// inside words, in one case, rather than symbols, box lines or undefined
// bytes. The default code page when the texts hold no byte above 0x7F.
Encoding guess_encoding(const std::vector<std::string>& texts);

// What --encoding auto chooses for a database, in every front end alike:
// guess_encoding over its field names and the texts of its first records,
// read as its rows are (the same values, through the same recovery plan).
// Throws host::OpenError when the file cannot be opened again.
Encoding chosen_encoding(const host::OpenedDatabase& opened);

// Whether every byte is below 0x80: all the bits of the text ORed together,
// a word at a time, the last word overlapping the one before; a text
// shorter than a word as two overlapping halves or three of its bytes, so
// that the short values of most rows take no loop and few branches.
inline bool all_ascii(std::string_view bytes) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr uint32_t kHalfHighBits = 0x80808080U;
  constexpr unsigned char kByteHighBit = 0x80;
  const char* p = bytes.data();
  const size_t n = bytes.size();
  uint64_t word = 0;
  if (n < sizeof word) {
    uint32_t head = 0;
    uint32_t tail = 0;
    if (n >= sizeof head) {
      std::memcpy(&head, p, sizeof head);
      std::memcpy(&tail, p + n - sizeof tail, sizeof tail);
      return ((head | tail) & kHalfHighBits) == 0;
    }
    if (n == 0) return true;
    const auto byte = [p](size_t i) { return static_cast<unsigned char>(p[i]); };
    return ((byte(0) | byte(n / 2) | byte(n - 1)) & kByteHighBit) == 0;
  }
  uint64_t any = 0;
  for (size_t i = 0; i + sizeof word <= n; i += sizeof word) {
    std::memcpy(&word, p + i, sizeof word);
    any |= word;
  }
  std::memcpy(&word, p + n - sizeof word, sizeof word);
  return ((any | word) & kHighBits) == 0;
}

class Decoder {
 public:
  // Throws ToolError when iconv does not know the code page.
  explicit Decoder(Encoding encoding);

  // Appends the UTF-8 form of bytes to out.
  void append_utf8(std::string_view bytes, std::string& out);
  std::string to_utf8(std::string_view bytes);
  // Replaces text by its UTF-8 form; ASCII text (any text for raw) stays as it is.
  // Inlined into the loops over every value: most values are ASCII.
  void to_utf8_in_place(std::string& text) {
    if (table_ && !all_ascii(text)) convert_in_place(text);
  }

  // Bytes replaced by U+FFFD so far.
  uint64_t replaced() const { return replaced_; }
  Encoding encoding() const { return encoding_; }

  // The UTF-8 form of each byte value; defined where it is built.
  struct Table;

 private:
  void convert_in_place(std::string& text);

  Encoding encoding_;
  std::shared_ptr<const Table> table_;  // null for raw
  uint64_t replaced_ = 0;
  std::string spare_;  // swapped with each text converted in place
};

}  // namespace qad::tool

#endif  // QAD_TOOL_ENCODING_H
