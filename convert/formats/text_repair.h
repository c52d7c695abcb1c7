// What the reader of a format cannot take in a text, and the writer that
// makes every text (values, field names, the facts about the source) fit it:
// JSON, XML, HTML, Markdown and the SQL of PostgreSQL and MySQL are UTF-8,
// so bytes copied as stored that are not UTF-8 become U+FFFD; PostgreSQL's
// text cannot hold NUL, so it is left out. Each is counted and warned of at
// the end.
#ifndef QAD_TOOL_TEXT_REPAIR_H
#define QAD_TOOL_TEXT_REPAIR_H

#include <memory>

#include "row_writer.h"

namespace qad::tool {

struct TextRules {
  bool utf8 = false;     // every text must be well-formed UTF-8
  bool no_nul = false;   // no text may hold NUL
  const char* why = "";  // the reader that needs it, as the warning names it
  bool any() const { return utf8 || no_nul; }
};

TextRules text_rules(Format format, Dialect dialect);

// The options with the texts they carry made to follow the rules.
WriterOptions repaired_options(WriterOptions options, const TextRules& rules);

// writer, given only texts that follow the rules; warns, naming input, of
// what was replaced or left out once its end() is done. values_utf8: the
// rows' values are well-formed UTF-8 already, and only the other rules are
// checked in them (the names are checked by all).
std::unique_ptr<RowWriter> repair_texts(std::unique_ptr<RowWriter> writer, const TextRules& rules,
                                        const std::string& input, bool values_utf8 = false);

}  // namespace qad::tool

#endif  // QAD_TOOL_TEXT_REPAIR_H
