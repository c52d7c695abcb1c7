// Stored texts are in a DOS or Windows code page; output is UTF-8. Every
// supported code page is single-byte, so iconv builds one table of 256
// entries per code page and conversion is a lookup. Bytes the code page does
// not define become U+FFFD and are counted, never dropped.
#ifndef QAD_TOOL_ENCODING_H
#define QAD_TOOL_ENCODING_H

#include <array>
#include <cstdint>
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

class Decoder {
 public:
  // Throws ToolError when iconv does not know the code page.
  explicit Decoder(Encoding encoding);

  // Appends the UTF-8 form of bytes to out.
  void append_utf8(std::string_view bytes, std::string& out);
  std::string to_utf8(std::string_view bytes);
  // Replaces text by its UTF-8 form; ASCII text (any text for raw) stays as it is.
  void to_utf8_in_place(std::string& text);

  // Bytes replaced by U+FFFD so far.
  uint64_t replaced() const { return replaced_; }
  Encoding encoding() const { return encoding_; }

  // The UTF-8 form of each byte value; defined where it is built.
  struct Table;

 private:
  Encoding encoding_;
  std::shared_ptr<const Table> table_;  // null for raw
  uint64_t replaced_ = 0;
  std::string spare_;  // swapped with each text converted in place
};

}  // namespace qad::tool

#endif  // QAD_TOOL_ENCODING_H
