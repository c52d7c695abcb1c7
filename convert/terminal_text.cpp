/*
 * Escapes text in one pass over its bytes, each step taking a whole unit: a single byte, a
 * two-byte C1 control or a complete UTF-8 sequence. The order of the tests matters, as the earlier
 * ones claim bytes that later ones would let through.
 */
#include "terminal_text.h"

#include "utf8_text.h"

namespace qad::tool {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstNonAscii = 0x80;
// C1 controls in UTF-8: 0xC2 followed by 0x80 to 0x9F.
constexpr unsigned char kC1Lead = 0xC2;
constexpr unsigned char kC1First = 0x80;
constexpr unsigned char kC1Last = 0x9F;

bool byte_in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The bound on i + 1 keeps a 0xC2 that ends the text from reading past it; that byte is then left
// to the UTF-8 test.
bool is_c1_at(std::string_view text, size_t i) {
  if (static_cast<unsigned char>(text[i]) != kC1Lead || i + 1 >= text.size()) return false;
  return byte_in(static_cast<unsigned char>(text[i + 1]), kC1First, kC1Last);
}

void append_hex(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

}  // namespace

std::string escape_controls(std::string_view text, Backslash backslash) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\' && backslash == Backslash::Doubled) {
      out += "\\\\";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < kFirstPrintable || byte == kDelete) {
      out += "\\x";
      append_hex(out, byte);
    } else if (byte < kFirstNonAscii) {
      out += text[i];
    } else if (is_c1_at(text, i)) {
      out += "\\u00";
      append_hex(out, static_cast<unsigned char>(text[++i]));
    } else if (const size_t length = utf8_sequence_length(text, i)) {
      out.append(text.substr(i, length));
      // The loop's own ++i adds the last step: a three-byte sequence moves i by 2 here.
      i += length - 1;
    } else {
      out += "\\x";
      append_hex(out, byte);
    }
  }
  return out;
}

}  // namespace qad::tool
