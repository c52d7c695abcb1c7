#include "json_text.h"

#include <cstdio>

#include "byte_marks.h"

namespace qad::tool {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves i past a run of digits; false when there is none.
bool skip_digits(std::string_view text, size_t& i) {
  const size_t start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  return i > start;
}

bool needs_escape(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < kFirstPrintable;
}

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

bool is_json_number(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!skip_digits(text, i)) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!skip_digits(text, i)) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!skip_digits(text, i)) return false;
  }
  return i == text.size();
}

void append_json_object(std::string& out, const std::vector<OutColumn>& columns,
                        const std::vector<OutValue>& values) {
  out += '{';
  for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, columns[i].key);
    out += ':';
    const OutValue& value = values[i];
    if (!value)
      out += "null";
    else if (columns[i].numeric && is_json_number(*value))
      out += *value;
    else
      append_json_string(out, *value);
  }
  out += '}';
}

}  // namespace qad::tool
