// The pieces of a worksheet's markup, appended to a buffer (its texts by
// markup_text.h, as Markup::Sheet): numbers in their shortest exact form, dates as spreadsheet day
// numbers, cell references.
#ifndef QAD_TOOL_SHEET_XML_H
#define QAD_TOOL_SHEET_XML_H

#include <cstdint>
#include <string>
#include <string_view>

#include "typed_value.h"

namespace qad::tool {

// True when text begins or ends with white space that XML would let a
// reader drop unless told to keep it.
bool has_edge_space(std::string_view text);

// The shortest decimal that reads back as value.
void append_double(std::string& out, double value);
void append_integer(std::string& out, int64_t value);

// The day number of a date in a sheet's 1900 system, which counts the
// 29th of February 1900 that never was; dates from 1900 on.
int64_t sheet_day_number(const host::CalendarDate& date);

// "A", "B", ... "Z", "AA", ...: the column of a 0-based index.
std::string column_name(size_t index);

}  // namespace qad::tool

#endif  // QAD_TOOL_SHEET_XML_H
