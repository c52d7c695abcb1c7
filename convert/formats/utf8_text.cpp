#include "utf8_text.h"

#include <cstring>

namespace qad::tool {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr unsigned char kFirstNonAscii = 0x80;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Where the first byte above 0x7F is at or after from, a word at a time.
size_t next_non_ascii(std::string_view text, size_t from) {
  size_t i = from;
  for (uint64_t word; i + sizeof word <= text.size(); i += sizeof word) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & kHighBits) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < kFirstNonAscii) ++i;
  return i;
}

// The range the second byte of a sequence must lie in, by its lead byte:
// what keeps out overlong forms, surrogates and code points past U+10FFFF.
struct SecondByte {
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

SecondByte second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {};
  }
}

size_t lead_length(unsigned char lead) {
  if (lead < kFirstNonAscii) return 1;
  if (lead < 0xC2) return 0;  // a continuation byte, or the lead of an overlong pair
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return lead < 0xF5 ? 4 : 0;
}

}  // namespace

size_t utf8_sequence_length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead_length(lead);
  if (length <= 1) return length;
  if (text.size() - at < length) return 0;
  const SecondByte second = second_byte_range(lead);
  const auto byte = static_cast<unsigned char>(text[at + 1]);
  if (byte < second.low || byte > second.high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (!is_continuation(static_cast<unsigned char>(text[at + i]))) return 0;
  return length;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t at = next_non_ascii(text, 0); at < text.size(); at = next_non_ascii(text, at)) {
    const size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

uint64_t make_valid_utf8(std::string& text) {
  if (is_valid_utf8(text)) return 0;
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  uint64_t replaced = 0;
  size_t from = 0;
  for (size_t at = next_non_ascii(text, 0); at < text.size(); at = next_non_ascii(text, from)) {
    out.append(text, from, at - from);
    const size_t length = utf8_sequence_length(text, at);
    if (length == 0) {
      out += kReplacement;
      ++replaced;
      from = at + 1;
    } else {
      out.append(text, at, length);
      from = at + length;
    }
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
  return replaced;
}

}  // namespace qad::tool
