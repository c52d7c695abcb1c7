// Turning one database into one output: the single row loop that export and
// batch share.
#ifndef QAD_TOOL_CONVERSION_H
#define QAD_TOOL_CONVERSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "encoding.h"
#include "filter_library.h"
#include "formats/row_writer.h"
#include "options.h"
#include "probe.h"
#include "progress.h"

namespace qad::tool {

struct ConversionJob {
  std::string input;
  std::string output;  // empty: standard output
  ConvertOptions options;
  std::string table_name;  // SQLite; empty: the input's file name without extension
  // Threads reading the records at once; formats whose rows stand alone are
  // then read in runs, others always on one thread.
  unsigned jobs = 1;
};

struct ConversionResult {
  uint64_t rows = 0;      // rows written
  uint64_t records = 0;   // records the file holds
  uint64_t replaced = 0;  // bytes the code page does not define, written as U+FFFD
};

// Converts one database. Throws ToolError; an output file exists afterwards
// only when this returns. progress, if given, advances once per record.
ConversionResult convert(const host::FilterLibrary& filter, const ConversionJob& job,
                         Progress* progress);

// Turns each value of the filter's row into UTF-8 where it stands: the row
// then goes to the writers as it is.
void decode_row(host::Row& row, Decoder& decoder);

// Writes the document's records, after the first skip of them, through
// writer on this thread; returns the rows written.
uint64_t write_rows(host::Document& document, Decoder& decoder, RowWriter& writer,
                    Progress* progress, uint64_t skip = 0);

// The columns as the writers see them.
std::vector<OutColumn> out_columns(const std::vector<host::Column>& columns,
                                   const host::ProbeResult& probe, Decoder& decoder,
                                   ValueMode values);

// "15 rows written, 15 records in the file", and a warning text when the two differ.
std::string count_summary(const ConversionResult& result);
bool is_complete(const ConversionResult& result);

}  // namespace qad::tool

#endif  // QAD_TOOL_CONVERSION_H
