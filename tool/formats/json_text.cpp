#include "json_text.h"

#include <cstdio>

namespace qad::tool {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves i past a run of digits; false when there is none.
bool skip_digits(std::string_view text, size_t& i) {
  const size_t start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  return i > start;
}

}  // namespace

void put_json_string(std::ostream& out, std::string_view text) {
  out << '"';
  for (const char c : text) {
    switch (c) {
      case '"': out << "\\\""; break;
      case '\\': out << "\\\\"; break;
      case '\n': out << "\\n"; break;
      case '\r': out << "\\r"; break;
      case '\t': out << "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out << escape;
        } else {
          out << c;
        }
    }
  }
  out << '"';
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

void put_json_object(std::ostream& out, const std::vector<OutColumn>& columns,
                     const std::vector<OutValue>& values) {
  out << '{';
  for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    if (i) out << ',';
    put_json_string(out, columns[i].key);
    out << ':';
    const OutValue& value = values[i];
    if (!value)
      out << "null";
    else if (columns[i].numeric && is_json_number(*value))
      out << *value;
    else
      put_json_string(out, *value);
  }
  out << '}';
}

}  // namespace qad::tool
