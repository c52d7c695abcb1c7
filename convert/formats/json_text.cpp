/*
 * Turns text, nlohmann documents and table records into JSON by appending to a string.
 * append_json_string copies whole runs and escapes just what JSON demands, while append_json_name
 * goes through the text character by character and also rewrites DEL, C1 controls and bytes that
 * are not UTF-8. Documents take the second path, keys included. JsonObjects takes the first for
 * column keys and string values, so bytes from 0x7F up pass through it unchanged.
 */
#include "json_text.h"

#include <cstdio>

#include "byte_marks.h"
#include "typed_value.h"
#include "utf8_text.h"

namespace qad::tool {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;

bool needs_escape(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < kFirstPrintable;
}

// Has to flag the same characters as needs_escape, since append_json_string hands both tests to
// one search; change them together.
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

constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kC1Lead = 0xC2, kC1Last = 0x9F;
constexpr unsigned kLowSurrogateBase = 0xDC00;

void append_u_escape(std::string& out, unsigned code) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", code);
  out += escape;
}

// depth counts the containers around value: members go one level deeper, and the closing bracket
// returns to depth. With indent 2, {"a":[1]} puts the key after two spaces and the 1 after four.
template <typename Json>
void append_document(std::string& out, const Json& value, int indent, int depth) {
  // An indent of 0 still breaks lines, just without spaces; a negative one never reaches the cast
  // to size_t.
  const bool lines = indent >= 0;
  const auto new_line = [&](int level) {
    if (lines) out.append("\n").append(static_cast<size_t>(indent * level), ' ');
  };
  if (value.is_object() || value.is_array()) {
    const bool object = value.is_object();
    if (value.empty()) {
      out += object ? "{}" : "[]";
      return;
    }
    out += object ? '{' : '[';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      new_line(depth + 1);
      if (object) {
        append_json_name(out, it.key());
        out += lines ? ": " : ":";
      }
      append_document(out, *it, indent, depth + 1);
    }
    new_line(depth);
    out += object ? '}' : ']';
  } else if (value.is_string()) {
    append_json_name(out, value.template get_ref<const std::string&>());
  } else {
    // Numbers, booleans and null hold no text, so dump meets no bytes it could refuse here.
    out += value.dump();
  }
}

// Integers and reals, not the numbers a double would round.
bool is_json_number_value(uint16_t field_type, std::string_view value) {
  const host::ValueKind kind = host::typed_value(field_type, value).kind;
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
  // Text without a mark is copied whole here. After a mark in the last place, from equals the size
  // and substr gives an empty piece.
  out.append(text.substr(from)) += '"';
}

void put_json_string(std::ostream& out, std::string_view text) {
  std::string literal;
  append_json_string(literal, text);
  out << literal;
}

void append_json_name(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (needs_escape(text[i])) {
      append_escape(out, text[i]);
    } else if (byte == kDelete) {
      append_u_escape(out, byte);
    } else if (byte < kDelete) {
      out += text[i];
    } else if (const size_t length = utf8_sequence_length(text, i)) {
      if (byte == kC1Lead && static_cast<unsigned char>(text[i + 1]) <= kC1Last)
        append_u_escape(out, static_cast<unsigned char>(text[i + 1]));
      else
        out.append(text.substr(i, length));
      i += length - 1;
    } else {
      // The loop then moves on by one byte, so a broken sequence is examined again from its next
      // byte.
      append_u_escape(out, kLowSurrogateBase + byte);
    }
  }
  out += '"';
}

void put_json_name(std::ostream& out, std::string_view text) {
  std::string literal;
  append_json_name(literal, text);
  out << literal;
}

std::string json_document(const nlohmann::json& document, int indent) {
  std::string out;
  append_document(out, document, indent, 0);
  return out;
}

std::string json_document(const nlohmann::ordered_json& document, int indent) {
  std::string out;
  append_document(out, document, indent, 0);
  return out;
}

JsonObjects::JsonObjects(const std::vector<OutColumn>& columns) {
  for (const OutColumn& column : columns) {
    Member member{{}, column.field_type, host::is_number_kind(column.kind())};
    append_json_string(member.name, column.key);
    member.name += ':';
    members_.push_back(std::move(member));
  }
}

void JsonObjects::append(std::string& out, const std::vector<OutValue>& values) const {
  out += '{';
  // The shorter list decides: a column without a value in this row is left out, key and all, not
  // written as null.
  for (size_t i = 0; i < members_.size() && i < values.size(); ++i) {
    const Member& member = members_[i];
    if (i) out += ',';
    out += member.name;
    const OutValue& value = values[i];
    if (!value)
      out += "null";
    else if (member.number && is_json_number_value(member.field_type, *value))
      host::append_number(out, *value);
    else
      append_json_string(out, *value);
  }
  out += '}';
}

}  // namespace qad::tool
