/*
 * Gathers one column's values as they are read and later hands them over as arrays. The kind given
 * at construction picks where a value goes: dates and times become nanosecond ticks, texts go into
 * one shared byte buffer, and numbers are stored both as doubles and as texts. Each added value
 * takes one slot, missing or unreadable ones too, so positions stay in step with the rows. Ask for
 * the kind once the values are in, since a late value can still widen a number column, and then
 * use the matching fill or take call.
 */
#include "column_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qad_format.h"
#include "typed_value.h"

namespace qad::python {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kNanosPerDay = kSecondsPerDay * kNanosPerSecond;
// The days on either side of 1970-01-01 that a nanosecond count reaches.
constexpr int64_t kMaxTickDays = std::numeric_limits<int64_t>::max() / kNanosPerDay;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method:
// years counted from March, so the leap day ends the year).
int64_t days_since_epoch(const host::CalendarDate& date) {
  const int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted to round down: year -1 gives
  // -400 / 400 = era -1 and year_of_era 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t month_from_march = (date.month + 9) % 12;
  // The fraction yields the days before a month counted from March: April (1) gives 155 / 5 = 31,
  // May (2) gives 308 / 5 = 61.
  const int64_t day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  constexpr int64_t kEraDays = 146'097;
  constexpr int64_t kEpochFromEraStart = 719'468;
  return era * kEraDays + day_of_era - kEpochFromEraStart;
}

bool is_text_type(uint16_t type) {
  return type == format::TYPE_TEXT || type == format::TYPE_TEXT2 || type == format::TYPE_TEXT_ALT;
}

// Eight bytes at a time: texts are mostly ASCII, and often long.
bool is_ascii(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  uint64_t high = 0;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
    uint64_t word;
    // memcpy reads the word without needing the text to be aligned.
    std::memcpy(&word, text.data() + i, sizeof(word));
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & kHighBits) == 0;
}

}  // namespace

bool is_empty_value(uint16_t field_type, const host::Value& value) {
  return !value || (!is_text_type(field_type) && value->empty());
}

host::TypedValue typed_plain_value(uint16_t field_type, const host::Value& value) {
  if (is_empty_value(field_type, value)) return host::TypedValue{};
  return host::typed_value(field_type, value);
}

const char* kind_name(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Integer: return "integer";
    case ColumnKind::Real: return "real";
    case ColumnKind::Text: return "text";
    case ColumnKind::Date: return "date";
    case ColumnKind::Time: return "time";
  }
  return "text";
}

void TextArena::add(const host::Value& value) {
  if (value) bytes_ += *value;
  // Pushed for a missing value as well: "ab", missing, "c" give ends 2, 2, 3, so at(2) starts at 2
  // and takes one byte.
  ends_.push_back(bytes_.size());
  state_.push_back(!value ? kMissing : is_ascii(*value) ? kAscii : kOther);
}

std::string_view TextArena::at(size_t i) const {
  const uint64_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(bytes_).substr(begin, ends_[i] - begin);
}

ColumnValues::ColumnValues(uint16_t field_type, ColumnKind floor)
    : field_type_(field_type), floor_(floor) {}

void ColumnValues::add(const host::Value& value) {
  switch (floor_) {
    case ColumnKind::Date: add_date(value); break;
    case ColumnKind::Time: add_time(value); break;
    case ColumnKind::Text:
      texts_.add(is_empty_value(field_type_, value) ? host::Value() : value);
      break;
    case ColumnKind::Integer:
    case ColumnKind::Real: add_number(value); break;
  }
}

// An Integer has no more digits than a double keeps: its double is exact.
// A number a double does not keep makes the column text (nothing is
// rounded); one that does not read as a number is NaN, and counted.
void ColumnValues::add_number(const host::Value& value) {
  const host::TypedValue typed = typed_plain_value(field_type_, value);
  // Kept in step with numbers_, because another part of the same column may turn the whole column
  // into text.
  texts_.add(typed.kind == host::ValueKind::Empty ? host::Value() : value);
  double number = std::nan("");
  switch (typed.kind) {
    case host::ValueKind::Empty: break;
    case host::ValueKind::Integer: number = typed.real; break;
    case host::ValueKind::Real:
      // Relies on ColumnKind ordering Integer, Real, Text, so that a real after a Decimal does not
      // narrow the column again.
      widest_ = std::max(widest_, ColumnKind::Real);
      number = typed.real;
      break;
    case host::ValueKind::Decimal: widest_ = ColumnKind::Text; break;
    default: ++unreadable_; break;
  }
  numbers_.push_back(number);
}

void ColumnValues::add_date(const host::Value& value) {
  const host::TypedValue typed = typed_plain_value(field_type_, value);
  int64_t tick = kNotATime;
  if (typed.kind == host::ValueKind::Date) {
    const int64_t days = days_since_epoch(typed.date);
    // The limit is 106,751 days either way; within it the product cannot overflow or equal
    // kNotATime.
    if (days >= -kMaxTickDays && days <= kMaxTickDays) tick = days * kNanosPerDay;
  }
  // Counts unparsed values and dates out of range alike; an empty value is merely missing.
  if (tick == kNotATime && typed.kind != host::ValueKind::Empty) ++unreadable_;
  ticks_.push_back(tick);
}

void ColumnValues::add_time(const host::Value& value) {
  const host::TypedValue typed = typed_plain_value(field_type_, value);
  int64_t tick = kNotATime;
  if (typed.kind == host::ValueKind::Time) {
    const host::TimeOfDay& t = typed.time;
    // 01:02:03 is 3,723 seconds, stored as 3,723,000,000,000.
    tick = ((t.hour * 60 + t.minute) * 60 + t.second) * kNanosPerSecond;
  } else if (typed.kind != host::ValueKind::Empty) {
    ++unreadable_;
  }
  ticks_.push_back(tick);
}

// Numbers kept as text when the column became text are no longer NaN.
uint64_t ColumnValues::unreadable() const { return kind() == ColumnKind::Text ? 0 : unreadable_; }

ColumnKind ColumnValues::kind() const {
  if (floor_ == ColumnKind::Integer || floor_ == ColumnKind::Real) return std::max(floor_, widest_);
  return floor_;
}

size_t ColumnValues::size() const {
  // Number columns add a text for every value, so texts_ counts them too. Take the size before
  // take_ticks() moves the ticks out.
  return floor_ == ColumnKind::Date || floor_ == ColumnKind::Time ? ticks_.size() : texts_.size();
}

void ColumnValues::fill_integers(int64_t* values, bool* missing) const {
  for (size_t i = 0; i < numbers_.size(); ++i) {
    missing[i] = std::isnan(numbers_[i]);
    // Converting NaN to an integer is undefined, so missing slots get 0 and only the mask tells
    // them from a real zero.
    values[i] = missing[i] ? 0 : static_cast<int64_t>(numbers_[i]);
  }
}

void ColumnValues::fill_reals(double* values) const {
  std::copy(numbers_.begin(), numbers_.end(), values);
}

}  // namespace qad::python
