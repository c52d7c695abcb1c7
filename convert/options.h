// What a conversion is asked to do, as plain values: the command line's
// parser (tool/command_options.h) and the Python package fill them in, and
// the conversion reads them. Choices are taken and listed by name only.
#ifndef QAD_CONVERT_OPTIONS_H
#define QAD_CONVERT_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qad::tool {

enum class Format { Csv, Tsv, Jsonl, Json, Sqlite, Markdown, Table, Xlsx, Sql, Html };
enum class Encoding {
  Cp437,
  Cp850,
  Cp852,
  Cp858,
  Cp860,
  Cp863,
  Cp865,
  Cp866,
  Cp1250,
  Cp1251,
  Cp1252,
  Latin1,
  Raw,
  Auto,  // chosen from the bytes of the file's texts before decoding
};
// shown: values as the file's display settings lay them out; plain: dates
// yyyy-mm-dd, 24-hour times, "." decimals, no grouping or currency symbol.
enum class ValueMode { Shown, Plain };
// The values a format gets unless told otherwise.
ValueMode default_values(Format format);
enum class Dialect { Sqlite, Postgres, Mysql };
enum class ManifestFormat { Csv, Jsonl };

// Names in the order --help lists them.
template <typename T>
using Choices = std::vector<std::pair<std::string, T>>;

// The formats' names, extensions and default values are read from the
// format table (formats/format_table.h).
const Choices<Format>& format_names();
const Choices<Encoding>& encoding_names();
const Choices<ValueMode>& value_mode_names();
const Choices<Dialect>& dialect_names();
const Choices<ManifestFormat>& manifest_format_names();

// The name value is given by among choices; empty for none.
template <typename T>
std::string name_in(const Choices<T>& choices, T value) {
  for (const auto& [name, choice] : choices)
    if (choice == value) return name;
  return {};
}

// The name a choice is given by, e.g. "csv" for Format::Csv.
std::string format_name(Format format);
std::string encoding_name(Encoding encoding);

// The file name extension of each format's output.
const char* extension_of(Format format);

// Which records and fields go out, as export and recover take them.
struct RowSelection {
  std::vector<std::string> columns;  // names or 1-based positions, in output order; empty: all
  uint64_t offset = 0;               // records passed over first
  uint64_t limit = 0;                // rows written at most
  bool limited = false;              // limit was given (0 is a valid limit)

  bool cuts_rows() const { return offset != 0 || limited; }
};

// Layouts for plain dates and times; empty: ISO (yyyy-mm-dd, HH:MM).
struct PlainLayouts {
  std::string date_format;
  std::string time_format;
};

// How one database is turned into one output.
struct ConvertOptions {
  Format format = Format::Csv;
  Encoding encoding = Encoding::Cp437;
  std::optional<ValueMode> values;  // empty: the format's default
  bool header = true;
  std::string delimiter;  // empty: the format's own
  std::string null_text;
  bool excel = false;
  Dialect dialect = Dialect::Sqlite;  // -f sql
  PlainLayouts layouts;
  bool wide = false;      // -f table: never cut a cell
  bool vertical = false;  // -f table: one "name: value" block per record
  bool no_pager = false;  // -f table: never page, however tall the output

  ValueMode value_mode() const { return values.value_or(default_values(format)); }
};

}  // namespace qad::tool

#endif  // QAD_CONVERT_OPTIONS_H
