// The pieces of a worksheet's markup, appended to a buffer: texts escaped for
// XML, numbers in their shortest exact form, dates as spreadsheet day
// numbers, cell references.
#ifndef QAD_TOOL_SHEET_XML_H
#define QAD_TOOL_SHEET_XML_H

#include <cstdint>
#include <string>
#include <string_view>

#include "typed_value.h"

namespace qad::tool {

// Appends UTF-8 text as XML character data, the same inside an attribute's
// quotes. Characters XML 1.0 does not allow (controls other than tab and
// line feed, U+FFFE, U+FFFF) are written _xHHHH_, as spreadsheets read
// them, and an underscore that would start such a sequence as _x005F_, so
// that the text reads back as it was; a carriage return is a character
// reference, which XML keeps as it is.
void append_xml_text(std::string& out, std::string_view text);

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
