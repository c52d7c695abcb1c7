#include "sort_key.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "ascii_case.h"
#include "qad_format.h"
#include "typed_value.h"

namespace qad::tool {
namespace {

constexpr int kMonths = 12;
constexpr int kMostFieldDecimals = 7;  // beyond: as stored, or codes 0-3
constexpr int kCentury = 1900;         // two-digit years are the "19" the styles drop
constexpr int kTwoDigitYears = 100;
constexpr int kNoon = 12;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
constexpr double kDateYear = 10000, kDateMonth = 100;  // yyyymmdd

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The runs of digits and of letters in text, in order.
struct Tokens {
  std::vector<int> numbers;
  std::vector<std::string> words;
};

Tokens tokens_of(std::string_view text) {
  Tokens tokens;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    if (is_digit(text[i])) {
      int value = 0;
      while (i < text.size() && is_digit(text[i]) && value < kDateYear * kDateYear)
        value = value * 10 + (text[i++] - '0');
      tokens.numbers.push_back(value);
    } else if (is_letter(text[i])) {
      std::string word;
      while (i < text.size() && is_letter(text[i])) word += host::ascii_lower(text[i++]);
      tokens.words.push_back(word);
    }
    if (i == start) ++i;
  }
  return tokens;
}

int month_of_name(const std::string& word) {
  static constexpr const char* kNames[kMonths] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int m = 0; m < kMonths; ++m)
    if (word.compare(0, 3, kNames[m]) == 0) return m + 1;
  return 0;
}

// Digits and sign of a shown amount: grouping, symbol and spaces dropped.
// The fractional digits are the field's places; a field shown as stored has
// no grouping, so its last decimal mark starts them.
std::optional<double> shown_amount(const OutColumn& column, const host::DisplaySettings& settings,
                                   std::string_view value) {
  const char mark = settings.decimal_style == format::kDecimalComma ? ',' : '.';
  std::string digits;
  bool negative = false;
  size_t fraction = 0;
  for (const char c : value) {
    if (is_digit(c)) {
      digits += c;
      ++fraction;
    } else if (c == '-' && digits.empty()) {
      negative = true;
    } else if (c == mark) {
      fraction = 0;
    }
  }
  if (digits.empty()) return std::nullopt;
  const bool places_known = column.decimals <= kMostFieldDecimals;
  if (places_known)
    fraction = column.decimals;
  else if (value.find(mark) == std::string_view::npos)
    fraction = 0;
  if (fraction > digits.size()) return std::nullopt;
  // Appended rather than inserted: GCC 12 takes an insert here for an overlapping copy.
  const size_t whole = digits.size() - fraction;
  std::string number(digits, 0, whole);
  number += '.';
  number.append(digits, whole);
  const double amount = std::strtod(number.c_str(), nullptr);
  return negative ? -amount : amount;
}

bool is_day_first(uint8_t style) {
  switch (style) {
    case 2:
    case 4:
    case 6:
    case 8:
    case 10:
    case 12:
    case 17:
    case 18: return true;
    default: return false;
  }
}

bool is_year_first(uint8_t style) { return style == 19 || style == 20; }

std::optional<double> date_key(int year, int month, int day) {
  if (year < kTwoDigitYears) year += kCentury;
  if (month < 1 || month > kMonths || day < 1 || day > host::days_in_month(year, month))
    return std::nullopt;
  return year * kDateYear + month * kDateMonth + day;
}

// Day, month and year in the order of the date style; a month by name in the
// styles that name it.
std::optional<double> shown_date(uint8_t style, std::string_view value) {
  const Tokens t = tokens_of(value);
  if (!t.words.empty()) {
    const int month = month_of_name(t.words.front());
    if (t.numbers.size() != 2 || month == 0) return std::nullopt;
    return date_key(t.numbers[1], month, t.numbers[0]);
  }
  if (t.numbers.size() != 3) return std::nullopt;
  const std::vector<int>& n = t.numbers;
  if (is_year_first(style)) return date_key(n[0], n[1], n[2]);
  if (is_day_first(style)) return date_key(n[2], n[1], n[0]);
  return date_key(n[2], n[0], n[1]);
}

// "2:30 pm", "12:00 N" (noon), "12:00 M" (midnight, the end of the day),
// "14.30", "14:30".
std::optional<double> shown_time(std::string_view value) {
  const Tokens t = tokens_of(value);
  if (t.numbers.size() < 2 || t.numbers.size() > 3) return std::nullopt;
  int hour = t.numbers[0];
  const std::string suffix = t.words.empty() ? "" : t.words.front();
  if (suffix == "pm" && hour < kNoon) hour += kNoon;
  if (suffix == "am" && hour == kNoon) hour = 0;
  if (suffix == "m") hour = 2 * kNoon;
  const int seconds = t.numbers.size() == 3 ? t.numbers[2] : 0;
  // A run of digits may be nine long: the key is counted in a double.
  return static_cast<double>(hour) * kSecondsPerHour +
         static_cast<double>(t.numbers[1]) * kSecondsPerMinute + seconds;
}

std::optional<double> plain_key(const OutColumn& column, std::string_view value) {
  const host::TypedValue typed = host::typed_value(column.field_type, value);
  switch (typed.kind) {
    case host::ValueKind::Integer:
    case host::ValueKind::Real: return typed.real;
    case host::ValueKind::Decimal: return std::strtod(std::string(value).c_str(), nullptr);
    case host::ValueKind::Date: return date_key(typed.date.year, typed.date.month, typed.date.day);
    case host::ValueKind::Time:
      return typed.time.hour * kSecondsPerHour + typed.time.minute * kSecondsPerMinute +
             typed.time.second;
    default: return std::nullopt;
  }
}

}  // namespace

bool has_sort_key(const OutColumn& column) {
  switch (column.field_type) {
    case format::TYPE_NUMBER:
    case format::TYPE_MONEY:
    case format::TYPE_DATE:
    case format::TYPE_TIME: return true;
    default: return false;
  }
}

std::optional<double> sort_key(const OutColumn& column, const host::DisplaySettings& settings,
                               std::string_view value) {
  if (column.typed) return plain_key(column, value);
  switch (column.field_type) {
    case format::TYPE_NUMBER:
    case format::TYPE_MONEY: return shown_amount(column, settings, value);
    case format::TYPE_DATE: return shown_date(settings.date_style, value);
    case format::TYPE_TIME: return shown_time(value);
    default: return std::nullopt;
  }
}

}  // namespace qad::tool
