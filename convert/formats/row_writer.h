// The one interface every output format implements: begin(columns), then
// row(values) once per record, then end(). Streaming formats write each row
// as it comes; table and markdown keep the rows to align them.
#ifndef QAD_TOOL_ROW_WRITER_H
#define QAD_TOOL_ROW_WRITER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document.h"
#include "options.h"
#include "pager.h"
#include "probe.h"
#include "typed_value.h"

namespace qad::tool {

struct OutColumn {
  std::string header;  // the stored name in UTF-8
  std::string key;     // unique and valid: JSON keys, SQL column names
  uint16_t field_type = 0;
  host::Align align = host::Align::Left;
  // The values are plain, to be read as data with host::typed_value.
  bool typed = false;
  // Number and money: the decimal places the field shows (the file's money
  // places for money); format::kDecimalsAsStored: as many as are stored.
  uint8_t decimals = 0;
  bool thousands = false;  // number and money: grouped in threes when shown

  host::ColumnKind kind() const { return host::column_kind(field_type, decimals, typed); }
};

using OutValue = std::optional<std::string>;  // UTF-8; nullopt for an empty non-text value

struct WriterOptions {
  bool header = true;
  char delimiter = ',';
  std::string null_text;
  bool excel = false;
  std::string table_name;             // SQLite and SQL
  Dialect dialect = Dialect::Sqlite;  // SQL
  // Table: the columns of the terminal to fit (0: none to fit), --wide, --vertical.
  size_t terminal_width = 0;
  bool wide = false;
  bool vertical = false;
  Screen screen;  // table: the terminal to page on, when standard output is one
  // SQLite, HTML: facts about the source kept beside the data, as name and value.
  std::vector<std::pair<std::string, std::string>> source_facts;
  // XLSX: the display settings the cells' number formats mirror, and the
  // currency symbol in UTF-8.
  host::DisplaySettings settings;
  std::string currency_symbol;
  unsigned jobs = 1;  // XLSX: threads its rows and its compressor share
  // The rows' values are well-formed UTF-8 already (decoded from a code
  // page): formats that need UTF-8 need not check each of them.
  bool values_utf8 = false;
  std::string title;  // HTML: the source file's name
};

// Where the output goes: a stream, or for SQLite and XLSX an open, empty
// regular file, written at offsets from 0 and left open for its owner.
struct OutputTarget {
  std::ostream* stream = nullptr;
  int file = -1;
};

class RowWriter;

// Formatted runs held ahead of the output, per thread: the runs are written
// one at a time, whose pace is the export's when the output is a file, and a run
// that takes one worker several times the others' (a thread descheduled on a
// busy machine) is covered by the runs the others format meanwhile. At 15
// threads, 60 runs of about 384 KB of CSV.
inline constexpr size_t kRunsAheadOfTheWriter = 4;

// What a format whose rows stand alone can do besides: runs of rows may be
// formatted apart, on other threads, and joined in file order into the same
// output.
class FragmentWriter {
 public:
  virtual ~FragmentWriter() = default;
  // A writer of rows only, written as this writer writes rows that follow
  // others: no byte-order mark, header or opening; its end() writes what it
  // holds back, and no closing.
  virtual std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const = 0;
  // Writes, in order, text that a fragment writer made of rows records.
  // Called on the thread that made the text, one thread at a time: a write
  // that fails throws OutputError there, while errno still says why.
  virtual void put_fragment(std::string_view text, uint64_t rows) = 0;
  // The threads worth making fragments on when jobs are asked for: fewer
  // where this writer's own work on them is the limit, and more would only
  // take CPUs from it.
  virtual unsigned fragment_threads(unsigned jobs) const { return jobs; }
  // The runs formatted ahead of this writer, per thread: fewer where a
  // run's text is large for its records, so that what is held stays bounded.
  virtual size_t runs_ahead_per_thread() const { return kRunsAheadOfTheWriter; }
};

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  virtual void begin(const std::vector<OutColumn>& columns) = 0;
  virtual void row(const std::vector<OutValue>& values) = 0;
  // Throws OutputError when the output could not be completed.
  virtual void end() = 0;
  // This writer as a fragment writer, when its rows stand alone; null for
  // formats that must see every row (an aligned table, one database).
  virtual FragmentWriter* fragments() { return nullptr; }
};

std::unique_ptr<RowWriter> make_csv_writer(const WriterOptions& options, std::ostream& out);
std::unique_ptr<RowWriter> make_tsv_writer(const WriterOptions& options, std::ostream& out);
std::unique_ptr<RowWriter> make_jsonl_writer(std::ostream& out);
std::unique_ptr<RowWriter> make_json_writer(std::ostream& out);
std::unique_ptr<RowWriter> make_sqlite_writer(const WriterOptions& options, int file);
std::unique_ptr<RowWriter> make_sql_writer(const WriterOptions& options, std::ostream& out);
std::unique_ptr<RowWriter> make_markdown_writer(const WriterOptions& options, std::ostream& out);
std::unique_ptr<RowWriter> make_table_writer(const WriterOptions& options, std::ostream& out);
// $COLUMNS, else the width of the terminal standard output is; 0 for neither.
size_t terminal_width();
std::unique_ptr<RowWriter> make_xlsx_writer(const WriterOptions& options, int file);
std::unique_ptr<RowWriter> make_html_writer(const WriterOptions& options, std::ostream& out);

std::unique_ptr<RowWriter> make_writer(Format format, const WriterOptions& options,
                                       const OutputTarget& target);

// The threads a writer of these formats makes fragments on when jobs are
// asked for (its FragmentWriter::fragment_threads): fewer than jobs where
// its own work on them is the limit.
unsigned sqlite_row_threads(unsigned jobs);
unsigned xlsx_row_threads(unsigned jobs);

// Formats that must be written to a file rather than to standard output.
bool needs_file(Format format);

}  // namespace qad::tool

#endif  // QAD_TOOL_ROW_WRITER_H
