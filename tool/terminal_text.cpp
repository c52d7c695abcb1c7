/*
 * Makes text that may hold any bytes printable on a terminal. escape_controls walks the text once
 * and writes control characters and bytes that are not valid UTF-8 as backslash escapes, while
 * printable ASCII and well-formed UTF-8 pass through; utf8_length_at decides what is well-formed.
 */
#include "terminal_text.h"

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

// UTF-8 lead bytes and the range the byte after each may take (RFC 3629):
// the narrower ranges after E0, ED, F0 and F4 keep out overlong forms,
// surrogates and code points past U+10FFFF.
struct LeadRule {
  unsigned char first_lead, last_lead;
  size_t length;
  unsigned char second_low, second_high;
};
// Leads 80 to C1 and F5 to FF match no row, so they are rejected without a check of their own.
constexpr LeadRule kLeadRules[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};
constexpr unsigned char kContinuationLow = 0x80, kContinuationHigh = 0xBF;

bool byte_in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

bool is_c1_at(std::string_view text, size_t i) {
  if (static_cast<unsigned char>(text[i]) != kC1Lead || i + 1 >= text.size()) return false;
  return byte_in(static_cast<unsigned char>(text[i + 1]), kC1First, kC1Last);
}

void append_hex(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

}  // namespace

// The number of bytes of the character at this position, or 0 when it is not valid or is cut
// short: E2 82 AC gives 3, E2 82 at the end gives 0. at has to be below text.size().
size_t utf8_length_at(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < kFirstNonAscii) return 1;
  for (const LeadRule& rule : kLeadRules) {
    if (!byte_in(lead, rule.first_lead, rule.last_lead)) continue;
    if (text.size() - at < rule.length) return 0;
    if (!byte_in(static_cast<unsigned char>(text[at + 1]), rule.second_low, rule.second_high))
      return 0;
    for (size_t k = 2; k < rule.length; ++k)
      if (!byte_in(static_cast<unsigned char>(text[at + k]), kContinuationLow, kContinuationHigh))
        return 0;
    return rule.length;
  }
  return 0;
}

std::string escape_controls(std::string_view text, Backslash backslash) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Doubling keeps a backslash of the text apart from one that starts an escape.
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
    } else if (const size_t length = utf8_length_at(text, i)) {
      out.append(text.substr(i, length));
      // The loop's own ++i adds the last one.
      i += length - 1;
    } else {
      // One byte at a time, so a character cut short, E2 82, becomes \xe2\x82.
      out += "\\x";
      append_hex(out, byte);
    }
  }
  return out;
}

}  // namespace qad::tool
