// Display settings that make the filter lay values out plainly: dates as
// yyyy-mm-dd, times as 24-hour H:MM, "." as the decimal mark, no currency
// symbol and no thousands grouping. They are shown to the filter through an
// overlay BlockFile, so the filter still does all the formatting; the host
// then only pads dates and times to their ISO form (finish_plain_value).
#ifndef QAD_HOST_PLAIN_VALUES_H
#define QAD_HOST_PLAIN_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include "block_file.h"
#include "document.h"
#include "probe.h"

namespace qad::host {

// The format code that shows the same decimals as code without grouping.
uint8_t ungrouped_code(uint8_t code);

// The bytes to show in place of the stored ones, at the positions the probe
// found; an empty list when the probe found no database.
std::vector<BytePatch> plain_value_patches(const ProbeResult& probe);

// The bytes that show each record block too short to hold its own offset
// table (probe.not_written) as a block of no kind the filter reads, so that
// the chain walks over it: such a record is not read at all. A run of evenly
// spaced blocks costs one patch.
std::vector<BytePatch> hidden_record_patches(const ProbeResult& probe);

// True for the field types whose plain values finish_plain_value may change.
bool needs_finishing(uint16_t field_type);

// Makes a plain value of a date or time field ISO where the filter leaves it
// short: the hour of a 24-hour time has no leading zero ("9:15" becomes
// "09:15", which sorts before "14:30" and which time parsers take), and a
// date keeps a month or day stored with one digit ("1995-3-5" becomes
// "1995-03-05"). A value that is not a date or time stays as it is.
void finish_plain_value(uint16_t field_type, std::string& value);

// The number, money, date and time fields of a database, whose plain values
// are finished as each row is read: dates and times by finish_plain_value,
// and an empty value of any of them becomes no value.
class PlainFinish {
 public:
  PlainFinish() = default;  // finishes nothing: for shown values
  explicit PlainFinish(const ProbeResult& probe);
  void apply(Row& row) const;
  // The same for the columns marked alone (by position), for a reader that
  // uses only those; a column past the marks is finished too.
  void apply(Row& row, const std::vector<bool>& columns) const;

 private:
  struct Field {
    size_t position;
    uint16_t type;
  };
  static void finish(Row& row, const Field& field);
  std::vector<Field> fields_;
};

}  // namespace qad::host

#endif  // QAD_HOST_PLAIN_VALUES_H
