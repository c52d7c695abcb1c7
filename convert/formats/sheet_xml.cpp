#include "sheet_xml.h"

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

}  // namespace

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
