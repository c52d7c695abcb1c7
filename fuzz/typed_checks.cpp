/*
 * Reads a text once as a typed value and returns the first promise it breaks, as a message, or an
 * empty string. Checks that hold for any type come first, the kept text and the allowed kind, and
 * then one check for numbers, dates or times. Dates and times are also written in ISO form and
 * read again, so the reader and the ISO writers are tested against each other.
 */
#include "typed_checks.h"

#include "qad_format.h"
#include "typed_value.h"

namespace qad::fuzz {
namespace {

using host::TypedValue;
using host::ValueKind;

constexpr int kLastYear = 9999;
constexpr int kMonths = 12;
constexpr int kHours = 24;
constexpr int kMinutes = 60;

bool is_number_type(uint16_t type) {
  return type == format::TYPE_NUMBER || type == format::TYPE_MONEY;
}

bool kind_allowed(uint16_t type, ValueKind kind) {
  // Text is allowed for any type, as a value that does not read as its type stays text.
  if (kind == ValueKind::Text) return true;
  if (is_number_type(type))
    return kind == ValueKind::Integer || kind == ValueKind::Real || kind == ValueKind::Decimal;
  if (type == format::TYPE_DATE) return kind == ValueKind::Date;
  if (type == format::TYPE_TIME) return kind == ValueKind::Time;
  return false;
}

std::string date_problem(const host::CalendarDate& date) {
  if (date.year < 0 || date.year > kLastYear) return "a year outside four digits";
  if (date.month < 1 || date.month > kMonths) return "a month outside the year";
  // The month must be checked before this line, as days_in_month is asked about it.
  if (date.day < 1 || date.day > host::days_in_month(date.year, date.month))
    return "a day outside its month";
  std::string iso;
  host::append_iso_date(iso, date);
  const TypedValue again = host::typed_value(format::TYPE_DATE, std::string_view(iso));
  if (again.kind != ValueKind::Date || again.date.year != date.year ||
      again.date.month != date.month || again.date.day != date.day)
    return "the ISO date " + iso + " reads as another value";
  return {};
}

std::string time_problem(const host::TimeOfDay& time) {
  // Hour 24 is refused, so a text like 24:00 may come back as text but not as a time with that
  // hour.
  if (time.hour < 0 || time.hour >= kHours) return "an hour outside the day";
  if (time.minute < 0 || time.minute >= kMinutes || time.second < 0 || time.second >= kMinutes)
    return "a minute or second outside the hour";
  const double fraction = host::day_fraction(time);
  if (fraction < 0 || fraction >= 1) return "a time outside the day";
  std::string iso;
  host::append_iso_time(iso, time);
  const TypedValue again = host::typed_value(format::TYPE_TIME, std::string_view(iso));
  // has_seconds is compared too, since 9:15 and 9:15:00 agree in all three numbers.
  if (again.kind != ValueKind::Time || again.time.hour != time.hour ||
      again.time.minute != time.minute || again.time.second != time.second ||
      again.time.has_seconds != time.has_seconds)
    return "the ISO time " + iso + " reads as another value";
  return {};
}

std::string number_problem(const TypedValue& value, std::string_view text) {
  const bool plain = host::is_plain_number(text);
  // Equal sides mean disagreement: a plain number that became text, or other text that became a
  // number.
  if (plain == (value.kind == ValueKind::Text)) return "a plain number taken for text or back";
  // Compares with the rounded double, so integers beyond 2^53 pass as well: for 9007199254740993
  // both sides are 9007199254740992.
  if (value.kind == ValueKind::Integer && value.real != static_cast<double>(value.integer))
    return "an integer whose real differs";
  return {};
}

}  // namespace

std::string typed_value_problem(uint16_t field_type, std::string_view text) {
  const TypedValue value = host::typed_value(field_type, text);
  // Compares the address, not the characters: the value must view the caller's own bytes, and an
  // equal copy fails.
  if (value.text.data() != text.data() || value.text.size() != text.size())
    return "the text is not kept as given";
  if (!kind_allowed(field_type, value.kind)) return "a kind its field type does not allow";
  // Number types go on even when the kind is Text, because number_problem must also catch a plain
  // number left as text.
  if (is_number_type(field_type)) return number_problem(value, text);
  if (value.kind == ValueKind::Date) return date_problem(value.date);
  if (value.kind == ValueKind::Time) return time_problem(value.time);
  return {};
}

}  // namespace qad::fuzz
