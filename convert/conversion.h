// Turning one database into one output, for export and batch.
#ifndef QAD_TOOL_CONVERSION_H
#define QAD_TOOL_CONVERSION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoding.h"
#include "filter_library.h"
#include "formats/row_writer.h"
#include "input_database.h"
#include "options.h"
#include "out_columns.h"
#include "output_file.h"
#include "probe.h"
#include "progress.h"
#include "recovery.h"
#include "timeline.h"

namespace qad::tool {

struct ConversionJob {
  std::string input;
  std::string output;  // empty: standard output
  ConvertOptions options;
  std::string table_name;  // SQLite; empty: the input's file name without extension
  // Threads reading the records at once; formats whose rows stand alone are
  // then read in runs, others always on one thread.
  unsigned jobs = 1;
  RowSelection selection;  // --columns, --offset, --limit
  // recover: the records found in a damaged file and the structure to read them by.
  std::shared_ptr<const host::RecoveryPlan> recovery = nullptr;
  // The input as the plan read it (a stream is copied once); null: input opened here.
  const InputSource* source = nullptr;
  // What the command reads and writes, always given: the output is written
  // over none of its inputs.
  const FilePlan* files = nullptr;
  // export --stats: where the time goes; null: not measured.
  Timeline* timeline = nullptr;
};

struct ConversionResult {
  uint64_t rows = 0;                  // rows written
  uint64_t records = 0;               // records the file holds
  uint64_t replaced = 0;              // bytes the code page does not define, written as U+FFFD
  uint64_t wanted = 0;                // rows to write: the records, fewer with --offset or --limit
  int version = 0;                    // of the file read
  size_t fields = 0;                  // of the file read
  Encoding encoding = Encoding::Raw;  // the code page the texts were read in
  std::vector<host::Damage> damage;   // what the probe found wrong with the file
  // One text per record the end of the file cuts: "record 2323 at byte
  // 599934 is cut: fields Price..Code are empty".
  std::vector<std::string> cut;
};

// Converts one database. Throws only ToolError (of any kind); an output file exists afterwards
// only when this returns. progress, if given, advances once per record.
ConversionResult convert(const host::FilterLibrary& filter, const ConversionJob& job,
                         Progress* progress);

// The records' table for SQLite and SQL: the name asked for, else the
// input's file name without extension, made well-formed UTF-8.
std::string table_name_for(const std::string& input, const std::string& asked);

// "15 rows written, 15 records in the file", and a warning text when the two differ.
std::string count_summary(const ConversionResult& result);
// The rows written are all the file's records and the file is whole.
bool is_complete(const ConversionResult& result);
// One line on a damaged file: the first damage and its offset, how much more,
// the record the end of the file cuts, the counts, and that recover reads
// what remains. input as given: "-" is named standard input, and recover
// reads it as "-" too.
std::string damage_warning(const std::string& input, const ConversionResult& result);

}  // namespace qad::tool

#endif  // QAD_TOOL_CONVERSION_H
