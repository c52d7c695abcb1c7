// The number a value of a number, money, date or time column sorts by,
// read from the value as shown (by the file's display settings) or plain:
// the page of -f html sorts by it while it shows the value as it is.
#ifndef QAD_TOOL_SORT_KEY_H
#define QAD_TOOL_SORT_KEY_H

#include <optional>
#include <string_view>

#include "probe.h"
#include "row_writer.h"

namespace qad::tool {

// True for the columns whose values have a sort key: number, money, date, time.
bool has_sort_key(const OutColumn& column);

// The amount of a number or money, yyyymmdd of a date, the seconds of a
// time; nothing when the value does not read as one.
std::optional<double> sort_key(const OutColumn& column, const host::DisplaySettings& settings,
                               std::string_view value);

}  // namespace qad::tool

#endif  // QAD_TOOL_SORT_KEY_H
