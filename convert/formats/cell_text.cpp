/*
 * Measures, shortens and flattens UTF-8 text for layouts that count terminal columns. Measuring
 * and cutting share one path: a character is decoded together with its byte length, its code point
 * is looked up in the range tables, and the loop advances by that length. Cutting measures first,
 * so a text that fits is returned unchanged.
 */
#include "cell_text.h"

#include <algorithm>
#include <iterator>

namespace qad::tool {
namespace {

constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuation = 0x80;
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026, one column wide

struct Range {
  char32_t first;
  char32_t last;
};

// Marks drawn over the character before them.
constexpr Range kCombining[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

// Characters a terminal draws two columns wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool in(const Range (&ranges)[N], char32_t c) {
  return std::any_of(std::begin(ranges), std::end(ranges),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// A stray continuation byte (0x80 to 0xBF) counts as a sequence of one, like ASCII, so the loops
// move on by at least one byte.
size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  return lead < 0xF0 ? 3 : 4;
}

// The character starting at text[at] and the bytes it takes; a broken
// sequence is one byte of width one.
char32_t decode_at(std::string_view text, size_t at, size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  length = std::min(sequence_length(lead), text.size() - at);
  if (length == 1) return lead;
  // Indexed by length: the bits of the lead byte that belong to the code point. For E2 80 A6 the
  // lead gives 2, the next byte makes it 0x80, and the last gives 0x2026.
  static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t c = lead & kLeadBits[length];
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & kContinuationMask) != kContinuation) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh as
      // the start of the next character.
      length = 1;
      return lead;
    }
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

size_t char_width(char32_t c) {
  // Neither table has a range below 0x300, so most Latin text skips both searches, and a lone lead
  // byte from a broken sequence gets width one.
  if (c < 0x300) return 1;
  if (in(kCombining, c)) return 0;
  return in(kWide, c) ? 2 : 1;
}

}  // namespace

size_t display_width(std::string_view text) {
  // Most cells are ASCII: one column a byte.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return text.size();
  size_t width = 0;
  for (size_t at = 0, length = 0; at < text.size(); at += length)
    width += char_width(decode_at(text, at, length));
  return width;
}

std::string cut_to_width(std::string_view text, size_t width) {
  if (display_width(text) <= width) return std::string(text);
  // Zero columns cannot hold even the ellipsis, and width - 1 below would wrap around to a huge
  // value.
  if (width == 0) return {};
  // Room for the ellipsis, which takes one column.
  const size_t room = width - 1;
  size_t used = 0, at = 0;
  for (size_t length = 0; at < text.size(); at += length) {
    const size_t w = char_width(decode_at(text, at, length));
    // With width 4 and three wide characters, room is 3: the first takes 2, the second would make
    // 4, so the result is one character and the ellipsis, 3 columns. A combining mark adds 0 and
    // stays with its character even when room is used up.
    if (used + w > room) break;
    used += w;
  }
  return std::string(text.substr(0, at)) + kEllipsis;
}

std::string one_line(std::string_view text, std::string_view newline_mark) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the CR is skipped here; the LF that follows adds the single mark.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CRLF is one line end
    if (c == '\n' || c == '\r')
      out += newline_mark;
    else if (c == '\t')
      out += ' ';
    else
      out += c;
  }
  return out;
}

}  // namespace qad::tool
