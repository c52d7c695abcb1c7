// Plain values as data: what a plain value of a field type is (an integer, a
// real, a number too precise for a double, a date, a time or just text), so
// that every writer stores it in its own kind of cell and nothing is lost.
//
// A plain value is what the filter writes with the plain display settings
// (plain_values.h): numbers and money as digits with an optional "-" and
// ".", dates as yyyy-mm-dd, times as HH:MM (or HH:MM:SS). A value that does
// not read as its field's type is Text: it is kept as it stands, never
// guessed at.
#ifndef QAD_HOST_TYPED_VALUE_H
#define QAD_HOST_TYPED_VALUE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qad_blocks.h"
#include "qad_format.h"

namespace qad::host {

// Significant digits a double keeps for any decimal number: a decimal text
// of at most this many round-trips through a double to the same value.
constexpr int kDoubleSafeDigits = 15;

enum class ValueKind : uint8_t {
  Empty,    // no value (an empty number, money, date or time)
  Integer,  // a number without a fractional part: integer (and real)
  Real,     // a number with a fractional part: real
  Decimal,  // a number whose digits a double does not keep: keep text
  Date,     // a calendar date
  Time,     // a time of day
  Text,     // a text field, or a value that does not read as its type
};

// What kind of value a whole column is: the one answer that every typed
// output follows (the SQL types declared, a sheet's cell styles, a data
// frame's dtypes). A column of plain values of a number or money field is
// Integer when the field shows no decimals and Real when it shows some, a
// date field's Date and a time field's Time; a text field's, any other
// field's, and every column of shown values are Text. A single value may
// still be wider than its column (a real among integers, digits a double
// does not keep): each is read with typed_value. Ordered so that the wider
// of two number kinds is the greater.
enum class ColumnKind : uint8_t { Integer, Real, Text, Date, Time };

// The decimal places a field's values show: a number's own, the file's
// money places for money (format::kDecimalsAsStored: as many as are
// stored), none for any other field.
constexpr uint8_t shown_decimals(const format::DecodedField& field,
                                 const format::Settings& settings) {
  if (field.type == format::TYPE_MONEY) return settings.money_decimals;
  return field.type == format::TYPE_NUMBER ? field.decimals : 0;
}

// The kind of a column of a field of field_type that shows decimals places
// (shown_decimals); plain: the column holds plain values.
constexpr ColumnKind column_kind(uint16_t field_type, uint8_t decimals, bool plain) {
  if (!plain) return ColumnKind::Text;
  switch (field_type) {
    case format::TYPE_NUMBER:
    case format::TYPE_MONEY: return decimals == 0 ? ColumnKind::Integer : ColumnKind::Real;
    case format::TYPE_DATE: return ColumnKind::Date;
    case format::TYPE_TIME: return ColumnKind::Time;
    default: return ColumnKind::Text;
  }
}

constexpr bool is_number_kind(ColumnKind kind) {
  return kind == ColumnKind::Integer || kind == ColumnKind::Real;
}

struct CalendarDate {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
};

struct TimeOfDay {
  int hour = 0;  // 0-23
  int minute = 0;
  int second = 0;
  bool has_seconds = false;
};

struct TypedValue {
  ValueKind kind = ValueKind::Empty;
  int64_t integer = 0;  // Integer
  double real = 0;      // Integer and Real: the value
  CalendarDate date;    // Date
  TimeOfDay time;       // Time
  // The value as given (a view of it: valid while the value is).
  std::string_view text;
};

// True when text is a plain number: an optional "-", digits, and an
// optional "." with digits after it ("12.", ".5" and "1e5" are not).
bool is_plain_number(std::string_view text);

// The significant digits of a plain number: every digit after the leading
// zeros, less the zeros that end its fractional part ("0012.3400": 4).
int significant_digits(std::string_view number);

// A plain number a double holds without losing a digit.
bool survives_double(std::string_view number);

// The days of month in year, by the proleptic Gregorian calendar.
int days_in_month(int year, int month);

// Reads a plain value of a field of type field_type (format::TYPE_*); an
// empty optional is Empty. Text fields are always Text. Allocates nothing.
TypedValue typed_value(uint16_t field_type, const std::optional<std::string>& value);
TypedValue typed_value(uint16_t field_type, std::string_view value);

// A plain number as JSON and SQL write one: no leading zeros, and a "0"
// before the "." ("-007.50" gives "-7.50").
void append_number(std::string& out, std::string_view number);
// yyyy-mm-dd and HH:MM, or HH:MM:SS.
void append_iso_date(std::string& out, const CalendarDate& date);
void append_iso_time(std::string& out, const TimeOfDay& time);

// The part of a day a time is, as spreadsheets count time.
double day_fraction(const TimeOfDay& time);

}  // namespace qad::host

#endif  // QAD_HOST_TYPED_VALUE_H
