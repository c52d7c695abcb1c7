/*
 * Keeps what the program knows about each output format in one table and answers questions about
 * formats by searching it. A format is reached by its enum value, by its exact name or by the
 * extension of an output path, and the remaining functions read single facts from the row found.
 * The small factories at the top give the writers' differing constructors one signature, so that a
 * row can hold a plain function pointer.
 */
#include "format_table.h"

#include <algorithm>
#include <string>

#include "ascii_case.h"

namespace qad::tool {
namespace {

using S = FormatSetting;

// The factories that write to a stream dereference t.stream without a test, so the caller must
// have set it for any format whose row has needs_file false.
std::unique_ptr<RowWriter> csv(const WriterOptions& o, const OutputTarget& t) {
  return make_csv_writer(o, *t.stream);
}
std::unique_ptr<RowWriter> tsv(const WriterOptions& o, const OutputTarget& t) {
  return make_tsv_writer(o, *t.stream);
}
std::unique_ptr<RowWriter> jsonl(const WriterOptions&, const OutputTarget& t) {
  return make_jsonl_writer(*t.stream);
}
std::unique_ptr<RowWriter> json(const WriterOptions&, const OutputTarget& t) {
  return make_json_writer(*t.stream);
}
// A format with needs_file set takes the path t.file in place of a stream, as the library behind
// it opens the file itself.
std::unique_ptr<RowWriter> sqlite(const WriterOptions& o, const OutputTarget& t) {
  return make_sqlite_writer(o, t.file);
}
std::unique_ptr<RowWriter> sql(const WriterOptions& o, const OutputTarget& t) {
  return make_sql_writer(o, *t.stream);
}
std::unique_ptr<RowWriter> markdown(const WriterOptions& o, const OutputTarget& t) {
  return make_markdown_writer(o, *t.stream);
}
std::unique_ptr<RowWriter> table(const WriterOptions& o, const OutputTarget& t) {
  return make_table_writer(o, *t.stream);
}
std::unique_ptr<RowWriter> xlsx(const WriterOptions& o, const OutputTarget& t) {
  return make_xlsx_writer(o, t.file);
}
std::unique_ptr<RowWriter> html(const WriterOptions& o, const OutputTarget& t) {
  return make_html_writer(o, *t.stream);
}

}  // namespace

// Plain values where they are data, shown where a person reads them. A
// table's .txt chooses no format: any text may be in one.
const std::vector<FormatRow>& format_table() {
  // Built on the first call and never changed afterwards, so the references and pointers to rows
  // that the functions below hand out stay valid until the program ends.
  static const std::vector<FormatRow> rows = {
      {Format::Csv,
       "csv",
       ".csv",
       {".csv"},
       ValueMode::Shown,
       false,
       {S::Delimiter, S::NoHeader, S::Excel, S::Null},
       csv},
      {Format::Tsv, "tsv", ".tsv", {".tsv"}, ValueMode::Shown, false, {S::NoHeader, S::Null}, tsv},
      {Format::Jsonl, "jsonl", ".jsonl", {".jsonl", ".ndjson"}, ValueMode::Plain, false, {}, jsonl},
      {Format::Json, "json", ".json", {".json"}, ValueMode::Plain, false, {}, json},
      {Format::Sqlite,
       "sqlite",
       ".sqlite",
       {".sqlite", ".sqlite3"},
       ValueMode::Plain,
       true,
       {S::Table},
       sqlite,
       sqlite_row_threads},
      {Format::Sql, "sql", ".sql", {".sql"}, ValueMode::Plain, false, {S::Dialect, S::Table}, sql},
      {Format::Markdown,
       "markdown",
       ".md",
       {".md", ".markdown"},
       ValueMode::Shown,
       false,
       {S::Null},
       markdown},
      {Format::Table,
       "table",
       ".txt",
       {},
       ValueMode::Shown,
       false,
       {S::Null, S::Wide, S::Vertical, S::NoPager},
       table},
      {Format::Xlsx,
       "xlsx",
       ".xlsx",
       {".xlsx"},
       ValueMode::Plain,
       true,
       {},
       xlsx,
       xlsx_row_threads},
      {Format::Html, "html", ".html", {".html", ".htm"}, ValueMode::Shown, false, {}, html},
  };
  return rows;
}

// Needs a row for every Format value: the search result is dereferenced without comparing it to
// the end.
const FormatRow& format_row(Format format) {
  const std::vector<FormatRow>& rows = format_table();
  return *std::find_if(rows.begin(), rows.end(),
                       [format](const FormatRow& row) { return row.format == format; });
}

// Only the SQLite and XLSX rows carry a function that turns jobs into another count; for the
// others the answer is jobs itself.
unsigned reading_threads(Format format, unsigned jobs) {
  const FormatRow& row = format_row(format);
  return row.reading_threads ? row.reading_threads(jobs) : jobs;
}

// The comparison is exact, so a name in upper case finds nothing and gives null.
const FormatRow* format_named(std::string_view name) {
  for (const FormatRow& row : format_table())
    if (name == row.name) return &row;
  return nullptr;
}

std::optional<Format> format_named_by(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "out.d/rows" has no extension, while
  // "out.d/Rows.CSV" is looked up as ".csv".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  const std::string extension = host::ascii_lowered(path.substr(dot));
  for (const FormatRow& row : format_table())
    for (const std::string_view chooser : row.chosen_by)
      if (extension == chooser) return row.format;
  return {};
}

bool applies_to(FormatSetting setting, Format format) {
  const std::vector<FormatSetting>& settings = format_row(format).settings;
  return std::find(settings.begin(), settings.end(), setting) != settings.end();
}

// Derived from the table once, in the order of its rows, so a new row appears among the choices
// without a second list to maintain.
const Choices<Format>& format_names() {
  static const Choices<Format> names = [] {
    Choices<Format> out;
    for (const FormatRow& row : format_table()) out.emplace_back(row.name, row.format);
    return out;
  }();
  return names;
}

std::string format_name(Format format) { return format_row(format).name; }
const char* extension_of(Format format) { return format_row(format).extension; }
ValueMode default_values(Format format) { return format_row(format).values; }
bool needs_file(Format format) { return format_row(format).needs_file; }

}  // namespace qad::tool
