/*
 * Turns the plain text of a field into a typed value and writes numbers, dates and times back in a
 * standard form. typed_value picks a reader by field type; the date and time readers eat a
 * string_view from the front, piece by piece, and accept it only when nothing is left. A text that
 * fails its reader is returned as Text, not as an error. The result's text is a view of the
 * caller's characters, so those must outlive it. No state is kept between calls.
 */
#include "typed_value.h"

#include <charconv>

#include "qad_format.h"

namespace qad::host {
namespace {

constexpr int kMonths = 12;
constexpr int kHours = 24;
constexpr int kMinutes = 60;
// kMinutes stands in for the seconds of a minute too, so this is 24 * 60 * 60 = 86400.
constexpr int kSecondsPerDay = kHours * kMinutes * kMinutes;
constexpr size_t kYearDigits = 4;
constexpr size_t kMostPartDigits = 2;  // month, day, hour, minute, second

// A plain range check depends on no locale and is well defined for negative char values, which
// std::isdigit is not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads least to most digits at the front of text as a number and drops
// them; -1 when the run of digits there is shorter or longer. The run is
// read no further than one digit past the most, so a run of any length never
// overflows.
int take_number(std::string_view& text, size_t least, size_t most) {
  size_t n = 0;
  int value = 0;
  while (n < text.size() && n <= most && is_digit(text[n])) value = value * 10 + (text[n++] - '0');
  // With most 2, "123" is read to n = 3 and refused here, instead of passing as 12 with a 3 left
  // over. On failure text is not shortened.
  if (n < least || n > most) return -1;
  text.remove_prefix(n);
  return value;
}

// Drops the character only when it matches, so a false answer leaves text as it was and the call
// can also test for an optional part.
bool take_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// 2000 is a leap year by the 400 rule, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// yyyy-m-d with a month and day of the calendar.
std::optional<CalendarDate> read_date(std::string_view text) {
  CalendarDate date;
  date.year = take_number(text, kYearDigits, kYearDigits);
  if (date.year < 0 || !take_char(text, '-')) return std::nullopt;
  date.month = take_number(text, 1, kMostPartDigits);
  if (date.month < 1 || date.month > kMonths || !take_char(text, '-')) return std::nullopt;
  date.day = take_number(text, 1, kMostPartDigits);
  // The month must be checked before this, as the last day depends on it: 1900-02-29 fails because
  // 29 is more than 28.
  if (date.day < 1 || date.day > days_in_month(date.year, date.month) || !text.empty())
    return std::nullopt;
  return date;
}

// H:MM or H:MM:SS of a 24-hour clock; 24:00 is not a time of day.
std::optional<TimeOfDay> read_time(std::string_view text) {
  TimeOfDay time;
  time.hour = take_number(text, 1, kMostPartDigits);
  if (time.hour < 0 || time.hour >= kHours || !take_char(text, ':')) return std::nullopt;
  time.minute = take_number(text, kMostPartDigits, kMostPartDigits);
  if (time.minute < 0 || time.minute >= kMinutes) return std::nullopt;
  // Seconds are optional, but once the second colon is there two digits must follow, so "12:30:"
  // is refused.
  if (take_char(text, ':')) {
    time.second = take_number(text, kMostPartDigits, kMostPartDigits);
    if (time.second < 0 || time.second >= kMinutes) return std::nullopt;
    time.has_seconds = true;
  }
  if (!text.empty()) return std::nullopt;
  return time;
}

// The order of the tests matters. survives_double only counts digits and would accept "1,234", so
// the shape is checked first; the digit count then has to pass before any conversion.
TypedValue number_value(std::string_view text) {
  TypedValue value;
  value.text = text;
  if (!is_plain_number(text)) {
    value.kind = ValueKind::Text;
  } else if (!survives_double(text)) {
    // Only text carries the number here; integer and real stay 0.
    value.kind = ValueKind::Decimal;
  } else if (text.find('.') == std::string_view::npos) {
    value.kind = ValueKind::Integer;
    // At most 15 digits: always in range.
    std::from_chars(text.data(), text.data() + text.size(), value.integer);
    value.real = static_cast<double>(value.integer);
  } else {
    value.kind = ValueKind::Real;
    std::from_chars(text.data(), text.data() + text.size(), value.real);
  }
  return value;
}

// Holds for 0 to 99 only: 5 gives "05", while a larger value would produce a character that is no
// digit.
void append_two_digits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

bool is_plain_number(std::string_view text) {
  size_t i = text.size() && text.front() == '-' ? 1 : 0;
  const size_t integer_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == integer_start) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  const size_t fraction_start = ++i;
  while (i < text.size() && is_digit(text[i])) ++i;
  // Both conditions are needed: "12." has no digit after the point, and "1.2.3" stops at its
  // second point before the end.
  return i > fraction_start && i == text.size();
}

int significant_digits(std::string_view number) {
  const size_t point = number.find('.');
  size_t end = number.size();
  // Zeros are trimmed only behind a point: "1.500" counts 2 digits, but "1500" counts 4. The trim
  // stops at the point, so "100.00" still counts 3.
  if (point != std::string_view::npos)
    while (end > point + 1 && number[end - 1] == '0') --end;
  int digits = 0;
  bool leading = true;
  for (size_t i = 0; i < end; ++i) {
    if (!is_digit(number[i])) continue;
    if (leading && number[i] == '0') continue;
    leading = false;
    ++digits;
  }
  return digits;
}

bool survives_double(std::string_view number) {
  return significant_digits(number) <= kDoubleSafeDigits;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[kMonths] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Guards the table index below; with 0 days, no day of such a month can be valid.
  if (month < 1 || month > kMonths) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

TypedValue typed_value(uint16_t field_type, const std::optional<std::string>& value) {
  if (!value) return {};
  return typed_value(field_type, std::string_view(*value));
}

TypedValue typed_value(uint16_t field_type, std::string_view text) {
  TypedValue value;
  // Starts as Text, so a date or time that fails to read needs no handling of its own.
  value.kind = ValueKind::Text;
  value.text = text;
  switch (field_type) {
    case format::TYPE_NUMBER:
    case format::TYPE_MONEY: return number_value(text);
    case format::TYPE_DATE:
      if (const std::optional<CalendarDate> date = read_date(text)) {
        value.kind = ValueKind::Date;
        value.date = *date;
      }
      return value;
    case format::TYPE_TIME:
      if (const std::optional<TimeOfDay> time = read_time(text)) {
        value.kind = ValueKind::Time;
        value.time = *time;
      }
      return value;
    default: return value;
  }
}

void append_number(std::string& out, std::string_view number) {
  // The sign goes out first, so that the zeros behind it are at the front for the loop: "-007.50"
  // gives "-7.50".
  if (!number.empty() && number.front() == '-') {
    out += '-';
    number.remove_prefix(1);
  }
  while (number.size() > 1 && number[0] == '0' && is_digit(number[1])) number.remove_prefix(1);
  out.append(number);
}

void append_iso_date(std::string& out, const CalendarDate& date) {
  // The year is written as two pairs, 1995 as 19 and 95, which needs a year from 0 to 9999.
  append_two_digits(out, date.year / 100);
  append_two_digits(out, date.year % 100);
  out += '-';
  append_two_digits(out, date.month);
  out += '-';
  append_two_digits(out, date.day);
}

void append_iso_time(std::string& out, const TimeOfDay& time) {
  append_two_digits(out, time.hour);
  out += ':';
  append_two_digits(out, time.minute);
  // The flag decides, not the value, so 9:15:00 keeps its ":00".
  if (!time.has_seconds) return;
  out += ':';
  append_two_digits(out, time.second);
}

double day_fraction(const TimeOfDay& time) {
  // 9:15 is 33300 seconds, and 33300 / 86400 is about 0.385. Without the cast the integer division
  // would give 0.
  return ((time.hour * kMinutes + time.minute) * kMinutes + time.second) /
         static_cast<double>(kSecondsPerDay);
}

}  // namespace qad::host
