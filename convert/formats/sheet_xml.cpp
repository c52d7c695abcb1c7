#include "sheet_xml.h"

#include <array>
#include <charconv>
#include <chrono>

namespace qad::tool {
namespace {

// The 1900 system's day 1 is the 1st of January 1900; it counts a 29th of
// February 1900, so from March 1900 on its days count from the 30th of
// December 1899.
constexpr std::chrono::sys_days kSheetEpoch{std::chrono::year{1899} / 12 / 30};
constexpr int64_t kFirstDayAfterFalseLeapDay = 61;  // the 1st of March 1900
constexpr size_t kLettersInAlphabet = 26;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kEscapeHexDigits = 4;  // _xHHHH_
// The two characters of the Basic Multilingual Plane that XML forbids.
constexpr unsigned kNonCharacterFFFE = 0xFFFE;
constexpr unsigned kNonCharacterFFFF = 0xFFFF;

// Bytes that the plain copy stops at: markup, controls, the underscore of a
// possible escape, and the lead byte of U+FFFE and U+FFFF.
constexpr std::array<bool, 256> kStopBytes = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = c != '\t' && c != '\n';
  for (const unsigned char c : std::string_view("<>&\"_\xEF")) stops[c] = true;
  return stops;
}();

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "_x" with four hex digits at the start of text: with the "_" that may
// follow, or that the escape of a character after them brings, it would
// read as an escape.
bool starts_escape(std::string_view text) {
  if (text.size() < kEscapeHexDigits + 2 || text[1] != 'x') return false;
  for (size_t i = 2; i < kEscapeHexDigits + 2; ++i)
    if (!is_hex_digit(text[i])) return false;
  return true;
}

void append_escape(std::string& out, unsigned code) {
  out += "_x";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(code >> shift) & 0xF]);
  out.push_back('_');
}

// Appends the escaped form of the character at the start of text; returns
// its bytes.
size_t append_special(std::string& out, std::string_view text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  switch (byte) {
    case '<': out += "&lt;"; return 1;
    case '>': out += "&gt;"; return 1;
    case '&': out += "&amp;"; return 1;
    case '"': out += "&quot;"; return 1;
    case '\r': out += "&#13;"; return 1;
    case '_':
      if (starts_escape(text))
        append_escape(out, '_');
      else
        out.push_back('_');
      return 1;
    case 0xEF:
      if (text.size() >= 3 && text[1] == '\xBF' && (text[2] == '\xBE' || text[2] == '\xBF')) {
        append_escape(out, text[2] == '\xBE' ? kNonCharacterFFFE : kNonCharacterFFFF);
        return 3;
      }
      out.push_back(text[0]);
      return 1;
    default: append_escape(out, byte); return 1;
  }
}

}  // namespace

void append_xml_text(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t run_start = i;
    while (i < text.size() && !kStopBytes[static_cast<unsigned char>(text[i])]) ++i;
    out.append(text.data() + run_start, i - run_start);
    if (i < text.size()) i += append_special(out, text.substr(i));
  }
}

bool has_edge_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return !text.empty() && (space(text.front()) || space(text.back()));
}

void append_double(std::string& out, double value) {
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void append_integer(std::string& out, int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

int64_t sheet_day_number(const host::CalendarDate& date) {
  const std::chrono::sys_days day{std::chrono::year{date.year} / static_cast<unsigned>(date.month) /
                                  static_cast<unsigned>(date.day)};
  const int64_t days = (day - kSheetEpoch).count();
  return days < kFirstDayAfterFalseLeapDay ? days - 1 : days;
}

std::string column_name(size_t index) {
  std::string name;
  for (size_t n = index + 1; n > 0; n = (n - 1) / kLettersInAlphabet)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % kLettersInAlphabet));
  return name;
}

}  // namespace qad::tool
