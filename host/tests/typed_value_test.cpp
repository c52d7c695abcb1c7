// The typed reading of plain values, and the ISO finish of plain dates and times.
#include "typed_value.h"

#include <gtest/gtest.h>

#include "plain_values.h"
#include "qad_format.h"

namespace qad::host {
namespace {

// One row of the number table. The value is checked as an integer for Integer and as a double for
// Integer and Real. Decimal and Text rows never look at it, so their 0 is only filler.
struct NumberCase {
  const char* text;
  ValueKind kind;
  double value;  // Integer and Real
};

// Rows sit on both sides of the 15 significant digits that a double keeps: 999999999999999 is
// still an Integer, while 1234567890123456 becomes Decimal. Length alone does not decide, since
// 1.50000000000000000000 counts only two digits and stays Real.
TEST(TypedValueTest, NumbersAndMoney) {
  const NumberCase cases[] = {
      {"42", ValueKind::Integer, 42},
      {"-7", ValueKind::Integer, -7},
      {"007", ValueKind::Integer, 7},
      {"12.34", ValueKind::Real, 12.34},
      {"-0.50", ValueKind::Real, -0.5},
      {"1234.00", ValueKind::Real, 1234},
      {"999999999999999", ValueKind::Integer, 999999999999999.0},  // 15 digits
      {"123456789012.345", ValueKind::Real, 123456789012.345},
      {"0.000000000000000000001", ValueKind::Real, 1e-21},  // one significant digit
      {"1.50000000000000000000", ValueKind::Real, 1.5},     // trailing zeros carry nothing
      {"1234567890123456", ValueKind::Decimal, 0},          // 16 digits
      {"12345678901234567.5", ValueKind::Decimal, 0},
      {"1000000000000000000", ValueKind::Decimal, 0},  // integer zeros are digits kept
      {"", ValueKind::Text, 0},
      {"-", ValueKind::Text, 0},
      {"12.", ValueKind::Text, 0},
      {".5", ValueKind::Text, 0},
      {"1,234", ValueKind::Text, 0},
      {"$12", ValueKind::Text, 0},
      {"1e5", ValueKind::Text, 0},
      {" 12", ValueKind::Text, 0},
      {"+12", ValueKind::Text, 0},
  };
  // Number and money fields share one reader, so every row must give the same answer for both
  // types.
  for (const uint16_t type : {format::TYPE_NUMBER, format::TYPE_MONEY}) {
    for (const NumberCase& c : cases) {
      const TypedValue value = typed_value(type, std::string_view(c.text));
      EXPECT_EQ(value.kind, c.kind) << c.text;
      // The text is kept as given whatever the kind: "007" reads as the integer 7 but its text
      // keeps the zeros.
      EXPECT_EQ(value.text, c.text);
      // The cast back from double is exact, because no Integer row has more than 15 digits.
      if (c.kind == ValueKind::Integer) {
        EXPECT_EQ(value.integer, static_cast<int64_t>(c.value));
      }
      // An Integer fills real as well as integer, so a caller that wants a double can take it from
      // either kind.
      if (c.kind == ValueKind::Integer || c.kind == ValueKind::Real) {
        EXPECT_DOUBLE_EQ(value.real, c.value) << c.text;
      }
    }
  }
}

// The year takes exactly four digits, month and day one or two. "95-03-05" therefore fails on its
// year, "1995-003-05" on its month, and "1995-03-05x" on the character left over after a good
// date.
TEST(TypedValueTest, DatesOfTheCalendarOnly) {
  struct Case {
    const char* text;
    bool date;
    CalendarDate parts;
  };
  const Case cases[] = {
      {"1995-03-05", true, {1995, 3, 5}},  {"1995-3-5", true, {1995, 3, 5}},
      {"2000-02-29", true, {2000, 2, 29}}, {"2004-12-31", true, {2004, 12, 31}},
      {"1900-02-29", false, {}},  // not a leap year
      {"1995-02-30", false, {}},           {"1995-13-01", false, {}},
      {"1995-00-10", false, {}},           {"95-03-05", false, {}},
      {"1995/03/05", false, {}},           {"1995-03-05x", false, {}},
      {"1995-003-05", false, {}},          {"", false, {}},
  };
  for (const Case& c : cases) {
    const TypedValue value = typed_value(format::TYPE_DATE, std::string_view(c.text));
    // A wrong kind ends the test here, since the date parts compared below mean nothing unless the
    // kind is Date.
    ASSERT_EQ(value.kind, c.date ? ValueKind::Date : ValueKind::Text) << c.text;
    if (!c.date) continue;
    EXPECT_EQ(value.date.year, c.parts.year);
    EXPECT_EQ(value.date.month, c.parts.month);
    EXPECT_EQ(value.date.day, c.parts.day);
  }
}

// The hour may have one digit but the minute needs two, so "9:15" is a time and "12:5" is not.
// "2:30 pm" starts as a good time and fails on what follows it.
TEST(TypedValueTest, TimesOfADay) {
  struct Case {
    const char* text;
    bool time;
    const char* iso;
    // The part of the day that has passed: 9:15 is 555 of 1440 minutes. Rows with seconds divide
    // by 86400 instead.
    double fraction;
  };
  const Case cases[] = {
      {"9:15", true, "09:15", (9 * 60 + 15) / 1440.0},
      {"14:30", true, "14:30", (14 * 60 + 30) / 1440.0},
      {"0:00", true, "00:00", 0},
      {"23:59:30", true, "23:59:30", (23 * 3600 + 59 * 60 + 30) / 86400.0},
      {"24:00", false, "", 0},
      {"12:60", false, "", 0},
      {"12:5", false, "", 0},
      {"2:30 pm", false, "", 0},
      {"14.30", false, "", 0},
      {"-5:00", false, "", 0},
      {":30", false, "", 0},
  };
  for (const Case& c : cases) {
    const TypedValue value = typed_value(format::TYPE_TIME, std::string_view(c.text));
    ASSERT_EQ(value.kind, c.time ? ValueKind::Time : ValueKind::Text) << c.text;
    if (!c.time) continue;
    std::string iso;
    // Writing the parsed time back pads the hour, so "9:15" comes out as "09:15", and seconds
    // appear only where the text had them.
    append_iso_time(iso, value.time);
    EXPECT_EQ(iso, c.iso);
    EXPECT_DOUBLE_EQ(day_fraction(value.time), c.fraction);
  }
}

// A run of more digits than a part holds, however long, is no date or time:
// the value stays text as it stands, as any other value that is not one.
TEST(TypedValueTest, LongRunsOfDigitsAreText) {
  // Ten nines are more than a 32-bit int holds, and the twenty digits are more than a signed
  // 64-bit one holds. Summing up either run in full would overflow.
  const std::string ten(10, '9');
  const std::string twenty = "12345678901234567890";
  const std::pair<uint16_t, std::string> cases[] = {
      {format::TYPE_TIME, "12345678901:00"}, {format::TYPE_TIME, "2147483648:00"},
      {format::TYPE_TIME, "9:" + ten},       {format::TYPE_TIME, "9:15:" + twenty},
      {format::TYPE_TIME, twenty},           {format::TYPE_TIME, "12:30:" + ten + ":00"},
      {format::TYPE_DATE, ten + "-01-01"},   {format::TYPE_DATE, "1995-" + ten + "-05"},
      {format::TYPE_DATE, "1995-03-" + ten}, {format::TYPE_DATE, "12345678901"},
      {format::TYPE_DATE, "19950-03-05"},    {format::TYPE_DATE, "1995-03-" + twenty + twenty},
  };
  // Each text goes through both paths, the typed reading and the finishing, and has to come out of
  // both unchanged.
  for (const auto& [type, text] : cases) {
    const TypedValue value = typed_value(type, std::string_view(text));
    EXPECT_EQ(value.kind, ValueKind::Text) << text;
    EXPECT_EQ(value.text, text);
    // Finishing edits its argument in place, so it works on a copy and text stays as the value to
    // compare with.
    std::string finished = text;
    finish_plain_value(type, finished);
    EXPECT_EQ(finished, text);
  }
}

TEST(TypedValueTest, EmptyAndTextFields) {
  // An optional without a value is Empty, unlike an empty string, which the number table above
  // expects to be Text.
  EXPECT_EQ(typed_value(format::TYPE_NUMBER, std::optional<std::string>()).kind, ValueKind::Empty);
  for (const uint16_t type : {format::TYPE_TEXT, format::TYPE_TEXT2})
    EXPECT_EQ(typed_value(type, std::string_view("42")).kind, ValueKind::Text);
}

// A money column counts the file's money places, a number column its own
// places; shown values are text whatever the field.
TEST(TypedValueTest, ColumnKindOfEachField) {
  // One field and the file's money places. The two decimals differ in several rows, so that taking
  // the wrong one changes the kind: a number with 0 of its own stays Integer although money shows
  // 2.
  struct Case {
    uint16_t type;
    uint8_t field_decimals;
    uint8_t money_places;
    ColumnKind plain;
  };
  const Case cases[] = {
      {format::TYPE_NUMBER, 0, 2, ColumnKind::Integer},
      {format::TYPE_NUMBER, 2, 0, ColumnKind::Real},
      {format::TYPE_NUMBER, format::kDecimalsAsStored, 0, ColumnKind::Real},
      {format::TYPE_MONEY, 0, 2, ColumnKind::Real},
      {format::TYPE_MONEY, 0, 0, ColumnKind::Integer},
      {format::TYPE_DATE, 0, 2, ColumnKind::Date},
      {format::TYPE_TIME, 0, 2, ColumnKind::Time},
      {format::TYPE_TEXT, 0, 2, ColumnKind::Text},
      {format::TYPE_TEXT2, 0, 2, ColumnKind::Text},
      {format::TYPE_TEXT_ALT, 0, 2, ColumnKind::Text},
      {0, 0, 0, ColumnKind::Text},  // a column past the file's fields
  };
  // The two steps run as a caller chains them: shown_decimals picks the places that count for the
  // field, then column_kind turns type and places into a kind.
  for (const Case& c : cases) {
    const format::DecodedField field{c.type, 0, c.field_decimals, 0};
    format::Settings settings;
    settings.money_decimals = c.money_places;
    const uint8_t decimals = shown_decimals(field, settings);
    EXPECT_EQ(column_kind(c.type, decimals, true), c.plain) << c.type;
    // Without plain values the same column is Text, even for numbers and dates.
    EXPECT_EQ(column_kind(c.type, decimals, false), ColumnKind::Text) << c.type;
  }
}

// Only zeros followed by another digit are dropped: "00.5" keeps the one before the point and "0"
// stays whole. A minus sign is kept, even in "-0".
TEST(TypedValueTest, NumbersWrittenWithoutLeadingZeros) {
  const std::pair<const char*, const char*> cases[] = {
      {"007", "7"}, {"-007.50", "-7.50"}, {"0", "0"}, {"00.5", "0.5"}, {"-0", "-0"}, {"12", "12"}};
  for (const auto& [text, expected] : cases) {
    std::string out;
    append_number(out, text);
    EXPECT_EQ(out, expected);
  }
}

// Finishing pads the parts of a real date or time. "24:00" and "1995-02-31" have the right shape
// but name no time or day, so they stay as given, and "007" keeps its zeros because numbers are
// not finished.
TEST(PlainValues, DatesAndTimesFinishedIso) {
  struct Case {
    uint16_t type;
    const char* given;
    const char* finished;
  };
  const Case cases[] = {
      {format::TYPE_TIME, "9:15", "09:15"},
      {format::TYPE_TIME, "14:30", "14:30"},
      {format::TYPE_TIME, "24:00", "24:00"},
      {format::TYPE_TIME, "9:15:07", "09:15:07"},
      {format::TYPE_DATE, "1995-3-5", "1995-03-05"},
      {format::TYPE_DATE, "1995-02-31", "1995-02-31"},
      {format::TYPE_NUMBER, "007", "007"},
      {format::TYPE_TEXT, "9:15", "9:15"},
  };
  for (const Case& c : cases) {
    std::string value = c.given;
    finish_plain_value(c.type, value);
    EXPECT_EQ(value, c.finished);
    // The answer depends on the field type alone: it is true for a time field even where the
    // value, such as "24:00", is then left as it was.
    EXPECT_EQ(needs_finishing(c.type), c.type == format::TYPE_DATE || c.type == format::TYPE_TIME);
  }
}

}  // namespace
}  // namespace qad::host
