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

namespace qad::tool {

struct OutColumn {
  std::string header;  // the stored name in UTF-8
  std::string key;     // unique and valid: JSON keys, SQL column names
  uint16_t field_type = 0;
  host::Align align = host::Align::Left;
  bool numeric = false;  // a number or money field whose values are plain
};

using OutValue = std::optional<std::string>;  // UTF-8; nullopt for an empty non-text value

struct WriterOptions {
  bool header = true;
  char delimiter = ',';
  std::string null_text;
  bool excel = false;
  std::string table_name;  // SQLite
  // SQLite: facts about the source kept beside the data, as name and value.
  std::vector<std::pair<std::string, std::string>> source_facts;
};

// Where the output goes: a stream, or for SQLite a file path.
struct OutputTarget {
  std::ostream* stream = nullptr;
  std::string path;
};

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  virtual void begin(const std::vector<OutColumn>& columns) = 0;
  virtual void row(const std::vector<OutValue>& values) = 0;
  // Throws ToolError(kExitOutput) when the output could not be completed.
  virtual void end() = 0;
};

// A format whose rows stand alone: runs of rows may be formatted apart, on
// other threads, and joined in file order into the same output.
class FragmentWriter {
 public:
  virtual ~FragmentWriter() = default;
  // A writer of rows only, written as this writer writes rows that follow
  // others: no byte-order mark, header or opening; its end() writes what it
  // holds back, and no closing.
  virtual std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const = 0;
  // Writes, in order, text that a fragment writer made of rows records.
  virtual void put_fragment(std::string_view text, uint64_t rows) = 0;
};

std::unique_ptr<RowWriter> make_csv_writer(const WriterOptions& options, std::ostream& out);
std::unique_ptr<RowWriter> make_tsv_writer(const WriterOptions& options, std::ostream& out);
std::unique_ptr<RowWriter> make_jsonl_writer(std::ostream& out);
std::unique_ptr<RowWriter> make_json_writer(std::ostream& out);
std::unique_ptr<RowWriter> make_sqlite_writer(const WriterOptions& options,
                                              const std::string& path);
std::unique_ptr<RowWriter> make_markdown_writer(const WriterOptions& options, std::ostream& out);
std::unique_ptr<RowWriter> make_table_writer(const WriterOptions& options, std::ostream& out);

std::unique_ptr<RowWriter> make_writer(Format format, const WriterOptions& options,
                                       const OutputTarget& target);

// Formats that must be written to a file rather than to standard output.
bool needs_file(Format format);

}  // namespace qad::tool

#endif  // QAD_TOOL_ROW_WRITER_H
