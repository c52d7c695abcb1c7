// UTF-8 as the formats that declare it need it: texts copied as stored
// (--encoding raw) may hold bytes that begin no valid sequence, and a reader
// of JSON, XML or HTML refuses or garbles them.
#ifndef QAD_TOOL_UTF8_TEXT_H
#define QAD_TOOL_UTF8_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace qad::tool {

// Bytes of the well-formed UTF-8 sequence at text[at] (no overlong form, no
// surrogate, nothing above U+10FFFF); 0 when none starts there.
size_t utf8_sequence_length(std::string_view text, size_t at);

bool is_valid_utf8(std::string_view text);

// Replaces each byte that is not part of a well-formed sequence by U+FFFD;
// returns how many were replaced.
uint64_t make_valid_utf8(std::string& text);

}  // namespace qad::tool

#endif  // QAD_TOOL_UTF8_TEXT_H
