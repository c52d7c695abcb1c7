#include "row_writer.h"
#include "text_repair.h"

namespace qad::tool {
namespace {

std::unique_ptr<RowWriter> make_format_writer(Format format, const WriterOptions& options,
                                              const OutputTarget& target) {
  switch (format) {
    case Format::Csv: return make_csv_writer(options, *target.stream);
    case Format::Tsv: return make_tsv_writer(options, *target.stream);
    case Format::Jsonl: return make_jsonl_writer(*target.stream);
    case Format::Json: return make_json_writer(*target.stream);
    case Format::Sqlite: return make_sqlite_writer(options, target.path);
    case Format::Sql: return make_sql_writer(options, *target.stream);
    case Format::Markdown: return make_markdown_writer(options, *target.stream);
    case Format::Table: return make_table_writer(options, *target.stream);
    case Format::Xlsx: return make_xlsx_writer(options, target.path);
    case Format::Html: return make_html_writer(options, *target.stream);
  }
  return nullptr;
}

}  // namespace

// SQLite and workbooks are written by libraries that write to a file of their own.
bool needs_file(Format format) { return format == Format::Sqlite || format == Format::Xlsx; }

std::unique_ptr<RowWriter> make_writer(Format format, const WriterOptions& options,
                                       const OutputTarget& target) {
  const TextRules rules = text_rules(format, options.dialect);
  if (!rules.any()) return make_format_writer(format, options, target);
  const WriterOptions repaired = repaired_options(options, rules);
  return repair_texts(make_format_writer(format, repaired, target), rules, repaired.title);
}

}  // namespace qad::tool
