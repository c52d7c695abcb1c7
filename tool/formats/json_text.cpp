/*
 * Builds JSON string literals and record objects by appending to a string. append_json_string
 * copies stretches that need no escape whole and hands the rest to append_escape, one character at
 * a time. append_json_object uses it for keys and for text values, and writes a missing value as
 * null.
 */
#include "json_text.h"

#include <cstdio>

#include "byte_marks.h"
#include "typed_value.h"

namespace qad::tool {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;

bool needs_escape(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < kFirstPrintable;
}

// The word-wide twin of needs_escape: a character added to one must be added to the other, and
// append_escape must be able to write it.
uint64_t word_needs_escape(uint64_t word) {
  return byte_is(word, '"') | byte_is(word, '\\') | byte_below(word, kFirstPrintable);
}

void append_escape(std::string& out, char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    }
  }
}

// Integers and reals, not the numbers a double would round.
bool is_json_number_value(const OutColumn& column, std::string_view value) {
  const host::ValueKind kind = host::typed_value(column.field_type, value).kind;
  return kind == host::ValueKind::Integer || kind == host::ValueKind::Real;
}

}  // namespace

// The text goes out in pieces ending before a character to escape.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  size_t from = 0;
  for (size_t at; (at = find_mark(text, from, word_needs_escape, needs_escape)) < text.size();
       from = at + 1) {
    out.append(text.substr(from, at - from));
    append_escape(out, text[at]);
  }
  out.append(text.substr(from)) += '"';
}

void put_json_string(std::ostream& out, std::string_view text) {
  std::string literal;
  append_json_string(literal, text);
  out << literal;
}

void append_json_object(std::string& out, const std::vector<OutColumn>& columns,
                        const std::vector<OutValue>& values) {
  out += '{';
  // Stops at the shorter list, so a short row leaves out its last keys.
  for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, columns[i].key);
    out += ':';
    const OutValue& value = values[i];
    if (!value)
      out += "null";
    else if (columns[i].typed && is_json_number_value(columns[i], *value))
      host::append_number(out, *value);
    else
      append_json_string(out, *value);
  }
  out += '}';
}

}  // namespace qad::tool
