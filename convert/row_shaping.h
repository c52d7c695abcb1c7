// What happens to each row between the reader and the format's writer: the
// fields chosen by --columns in their order, plain dates and times in the
// layouts asked for, and the count of values a limit of the file's format
// cut. It wraps the format's writer and keeps its ability to format runs of
// rows apart.
#ifndef QAD_TOOL_ROW_SHAPING_H
#define QAD_TOOL_ROW_SHAPING_H

#include <memory>
#include <string>
#include <vector>

#include "cut_values.h"
#include "formats/row_writer.h"
#include "options.h"

namespace qad::tool {

struct ShapingOptions {
  std::string input_name;            // as warnings name it
  std::vector<std::string> columns;  // --columns; empty: every field
  PlainLayouts layouts;              // applied to plain date and time values only
  ValueMode values = ValueMode::Shown;
};

// The writer wrapped; begin() takes every column of the file and throws
// UsageError for a --columns entry that names none. end() warns
// of values cut.
std::unique_ptr<RowWriter> shape_rows(std::unique_ptr<RowWriter> writer,
                                      const ShapingOptions& options);

// The positions (0-based) that entries pick out of columns, in their order.
// An entry is a 1-based position or a field name (as stored, then as its
// key, then either ignoring ASCII case). Throws UsageError.
std::vector<size_t> pick_columns(const std::vector<std::string>& entries,
                                 const std::vector<OutColumn>& columns,
                                 const std::string& input_name);

// The fields entries pick, marked by position, for a reader that lays out
// those alone; empty, for every field, when entries is. Throws as
// pick_columns.
std::vector<bool> fields_picked(const std::vector<std::string>& entries,
                                const std::vector<OutColumn>& columns,
                                const std::string& input_name);

// A plain date "yyyy-mm-dd" or time "HH:MM" laid out by a strftime layout;
// the value as it is when it does not read as one.
std::string laid_out_date(const std::string& value, const std::string& layout);
std::string laid_out_time(const std::string& value, const std::string& layout);

}  // namespace qad::tool

#endif  // QAD_TOOL_ROW_SHAPING_H
