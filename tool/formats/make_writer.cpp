/*
 * Maps each output format to the function that makes its writer.
 */
#include "row_writer.h"

namespace qad::tool {

// convert relies on this to decide whether the target carries a path or a stream.
bool needs_file(Format format) { return format == Format::Sqlite; }

std::unique_ptr<RowWriter> make_writer(Format format, const WriterOptions& options,
                                       const OutputTarget& target) {
  // The stream is dereferenced unchecked, so it must be set for every format but Sqlite, which
  // uses only the path.
  switch (format) {
    case Format::Csv: return make_csv_writer(options, *target.stream);
    case Format::Tsv: return make_tsv_writer(options, *target.stream);
    case Format::Jsonl: return make_jsonl_writer(*target.stream);
    case Format::Json: return make_json_writer(*target.stream);
    case Format::Sqlite: return make_sqlite_writer(options, target.path);
    case Format::Markdown: return make_markdown_writer(options, *target.stream);
    case Format::Table: return make_table_writer(options, *target.stream);
  }
  return nullptr;
}

}  // namespace qad::tool
