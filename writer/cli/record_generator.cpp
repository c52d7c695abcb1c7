/*
 * Produces made-up records whose values suit their fields' types. generated_columns() pairs each
 * field with a shape, fields_of() extracts the fields for the database header, and RecordGenerator
 * fills one reused record per call of next(). All choices draw on a single random state, so the
 * same seed and columns repeat the same records. Adding, removing or reordering a draw changes
 * everything generated after it.
 */
#include "record_generator.h"

#include <algorithm>
#include <utility>

#include "qad_format.h"

namespace qad::writer::cli {

namespace {

constexpr const char* kWords[] = {
    "apple",   "harbor", "lantern", "quiet", "river",    "copper", "meadow", "signal",
    "granite", "velvet", "orbit",   "maple", "thunder",  "cedar",  "pixel",  "saffron",
    "north",   "ember",  "willow",  "delta", "paper",    "iron",   "coral",  "summit",
    "a",       "of",     "the",     "and",   "shipment", "order",  "client", "invoice"};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// One value in this many is left empty.
constexpr uint64_t kEmptyOneIn = 20;
// One long text in this many carries a 0xFF pair, shown as two spaces.
constexpr uint64_t kPairOneIn = 50;
// Long texts: this share (in percent) fits one 128-byte chunk, the rest runs to kLongTextMax.
constexpr uint64_t kOneChunkPercent = 60;
constexpr size_t kChunk = 128;
constexpr size_t kLongTextMax = 600;
constexpr int kFirstYear = 1900;
constexpr int kYears = 131;
constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The pattern of columns that generated_columns() repeats; each shape has to yield text that its
// field's type can hold.
const Column kRound[] = {
    {Field::text("Name"), Shape::kShortText},
    {Field::text("Notes"), Shape::kLongText},
    {Field::number("Quantity", 0, true), Shape::kCount},
    {Field::money("Price", true), Shape::kAmount},
    {Field::date("Born"), Shape::kDate},
    {Field::time("Start"), Shape::kTime},
    {Field::number("Ratio", format::kDecimalsAsStored, false), Shape::kDecimal},
    {Field::text2("Code").align(format::kFormatAlignCenter), Shape::kCode},
};
constexpr size_t kRoundSize = sizeof(kRound) / sizeof(kRound[0]);

// Shapes that can lose their end and still be valid; a shortened number, date or time would be a
// different or broken value.
bool is_text(Shape shape) {
  return shape == Shape::kShortText || shape == Shape::kLongText || shape == Shape::kCode;
}

// Expects 0 to 99; 7 gives "07".
void append_two_digits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

// Beyond the first round, names get the round's number to stay distinct: with eight columns a
// round, column 8 is "Name 2" and column 17 is "Notes 3".
std::vector<Column> generated_columns(size_t count) {
  std::vector<Column> columns;
  for (size_t i = 0; i < count; ++i) {
    Column column = kRound[i % kRoundSize];
    if (i >= kRoundSize) column.field.name += " " + std::to_string(i / kRoundSize + 1);
    columns.push_back(column);
  }
  return columns;
}

std::vector<Field> fields_of(const std::vector<Column>& columns) {
  std::vector<Field> fields;
  for (const Column& column : columns) fields.push_back(column.field);
  return fields;
}

// record_ takes its size from columns_, so columns_ must be declared before it in the class.
RecordGenerator::RecordGenerator(std::vector<Column> columns, uint64_t seed)
    : columns_(std::move(columns)), record_(columns_.size()), state_(seed) {}

// The returned reference is to record_, which the next call overwrites. Values are cleared first
// because fill() appends.
const std::vector<std::string>& RecordGenerator::next() {
  for (size_t i = 0; i < columns_.size(); ++i) {
    record_[i].clear();
    if (below(kEmptyOneIn) != 0) fill(columns_[i].shape, record_[i]);
  }
  fit_in_block();
  return record_;
}

// Shortens texts from the last column backwards until the values fit. With capacity 1000 and 1100
// bytes, a last long text of 60 is emptied, leaving 1040, and a long text of 200 before it is cut
// to 160. Other texts are touched once the long ones are used up, and other shapes are left whole.
void RecordGenerator::fit_in_block() {
  size_t bytes = 0;
  for (const std::string& value : record_) bytes += value.size();
  const size_t capacity = record_value_capacity(record_.size());
  // Long texts first, then the others.
  for (const bool long_only : {true, false})
    for (size_t i = record_.size(); i-- > 0 && bytes > capacity;) {
      const Shape shape = columns_[i].shape;
      if (!is_text(shape) || (long_only && shape != Shape::kLongText)) continue;
      std::string& value = record_[i];
      const size_t cut = std::min(value.size(), bytes - capacity);
      value.resize(value.size() - cut);
      // A pair byte left last would take the next field's first byte.
      if (!value.empty() && value.back() == '\xFF') value.back() = ' ';
      bytes -= cut;
    }
}

// splitmix64: fast, and the same sequence on every platform.
uint64_t RecordGenerator::random() {
  // The state moves on by a fixed step and the mixing works on a copy; the unsigned arithmetic is
  // meant to wrap.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Gives 0 to bound - 1; bound must not be 0.
uint64_t RecordGenerator::below(uint64_t bound) { return random() % bound; }

void RecordGenerator::digits(std::string& out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint64_t digit = i == 0 ? 1 + below(9) : below(10);  // no leading zero
    out.push_back(static_cast<char>('0' + digit));
  }
}

// Joins words until the length is reached, then cuts to it exactly: "apple" and "river" at length
// 8 give "apple ri". The cut may leave a space at the end, and length 0 gives an empty text.
void RecordGenerator::words(std::string& out, size_t length) {
  while (out.size() < length) {
    if (!out.empty()) out.push_back(' ');
    out += kWords[below(kWordCount)];
  }
  out.resize(length);
}

void RecordGenerator::fill(Shape shape, std::string& out) {
  switch (shape) {
    case Shape::kShortText: words(out, 3 + below(22)); break;
    case Shape::kCode: words(out, 1 + below(12)); break;
    case Shape::kLongText: {
      const bool one_chunk = below(100) < kOneChunkPercent;
      // Either 0 to 128 bytes, or 129 to 600, as 129 + below(472) ends at 600.
      words(out, one_chunk ? below(kChunk + 1) : kChunk + 1 + below(kLongTextMax - kChunk));
      // The index stops at the last byte but one, so the 0xFF has a byte after it to form the
      // pair.
      if (out.size() > 1 && below(kPairOneIn) == 0) out[below(out.size() - 1)] = '\xFF';
      break;
    }
    case Shape::kCount: digits(out, 1 + below(9)); break;
    case Shape::kDecimal:
      digits(out, 1 + below(6));
      // Three in four get a fraction of one to four digits; the rest are whole numbers.
      if (below(4) != 0) {
        out.push_back('.');
        for (uint64_t i = 1 + below(4); i > 0; --i)
          out.push_back(static_cast<char>('0' + below(10)));
      }
      break;
    case Shape::kAmount:
      digits(out, 1 + below(7));
      out.push_back('.');
      append_two_digits(out, static_cast<int>(below(100)));
      break;
    case Shape::kDate: {
      // Counted from 0 to index kDaysInMonth, and written one higher. It is drawn before the year
      // although the year is written first. Years run from 1900 to 2030, and February stops at 28,
      // so each date exists in any year.
      const int month = static_cast<int>(below(12));
      out += std::to_string(kFirstYear + below(kYears));
      out.push_back('/');
      append_two_digits(out, month + 1);
      out.push_back('/');
      append_two_digits(out, 1 + static_cast<int>(below(kDaysInMonth[month])));
      break;
    }
    // Runs from 00:00 to 23:59.
    case Shape::kTime:
      append_two_digits(out, static_cast<int>(below(24)));
      out.push_back(':');
      append_two_digits(out, static_cast<int>(below(60)));
      break;
  }
}

}  // namespace qad::writer::cli
