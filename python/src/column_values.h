// The values of one column as a DataFrame takes them, gathered while the
// filter reads (without the interpreter: the reading thread holds no lock of
// it) and turned into arrays afterwards. Numbers and money keep their plain
// texts beside their values until every value has been seen, since a single
// value whose digits a double does not keep makes the whole column text.
#ifndef QAD_PYTHON_COLUMN_VALUES_H
#define QAD_PYTHON_COLUMN_VALUES_H

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "probe.h"
#include "typed_value.h"

namespace qad::python {

using host::ColumnKind;

const char* kind_name(ColumnKind kind);

// No value: none at all, or a number, money, date or time the filter shows
// empty (as it shows stored bytes without digits, in a zeroed record), which
// is no text either. Plain values come so already (host::PlainFinish, as the
// tool's); this tells shown values the same.
bool is_empty_value(uint16_t field_type, const host::Value& value);

// A plain value of a field read as data, Empty when is_empty_value.
host::TypedValue typed_plain_value(uint16_t field_type, const host::Value& value);

// Marks a missing date or time in datetime64 and timedelta64 arrays.
inline constexpr int64_t kNotATime = std::numeric_limits<int64_t>::min();

// Texts one after another; a missing value has no bytes and is marked.
class TextArena {
 public:
  void add(const host::Value& value);
  size_t size() const { return ends_.size(); }
  std::string_view at(size_t i) const;
  // The value's bytes are all below 0x80.
  bool ascii(size_t i) const { return state_[i] == kAscii; }
  bool missing(size_t i) const { return state_[i] == kMissing; }

 private:
  // Told apart while the filter reads, on the reading thread, so that
  // making the str objects afterwards is mostly copying.
  enum State : uint8_t { kMissing, kAscii, kOther };

  std::string bytes_;
  std::vector<uint64_t> ends_;
  std::vector<uint8_t> state_;
};

class ColumnValues {
 public:
  ColumnValues(uint16_t field_type, ColumnKind floor);

  void add(const host::Value& value);
  // The column's kind once its values are in: the floor, made wider by values
  // that need it (a real among integers, a number too precise for a double).
  ColumnKind kind() const;
  size_t size() const;
  // Numbers and money that do not read as one, and dates and times that do
  // not or lie outside what a nanosecond count reaches: NaN and NaT.
  uint64_t unreadable() const;

  // For kind() Integer: the values, and true where one is missing.
  void fill_integers(int64_t* values, bool* missing) const;
  // For kind() Real: the values, NaN where one is missing.
  void fill_reals(double* values) const;
  // For Date and Time: nanoseconds since 1970-01-01 or since midnight.
  std::vector<int64_t> take_ticks() { return std::move(ticks_); }
  // For Text, and for numbers that became Text.
  const TextArena& texts() const { return texts_; }

 private:
  void add_number(const host::Value& value);
  void add_date(const host::Value& value);
  void add_time(const host::Value& value);

  uint16_t field_type_;
  ColumnKind floor_;
  ColumnKind widest_ = ColumnKind::Integer;
  TextArena texts_;
  std::vector<double> numbers_;  // NaN where there is none
  std::vector<int64_t> ticks_;
  uint64_t unreadable_ = 0;
};

}  // namespace qad::python

#endif  // QAD_PYTHON_COLUMN_VALUES_H
