// Option values shared by the subcommands, parsed into enums at option time
// so that a bad value fails before any work starts. Choices are taken and
// listed by name only.
#ifndef QAD_TOOL_OPTIONS_H
#define QAD_TOOL_OPTIONS_H

#include <CLI/CLI.hpp>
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
// The values a format gets unless --values says otherwise: plain where the
// values are data (sqlite, sql, json, jsonl, xlsx), shown where a person reads them.
ValueMode default_values(Format format);
enum class Dialect { Sqlite, Postgres, Mysql };
enum class ManifestFormat { Csv, Jsonl };

// Names in the order --help lists them.
template <typename T>
using Choices = std::vector<std::pair<std::string, T>>;

const Choices<Format>& format_names();
const Choices<Encoding>& encoding_names();
const Choices<ValueMode>& value_mode_names();
const Choices<Dialect>& dialect_names();
const Choices<ManifestFormat>& manifest_format_names();

// The name a choice is given by, e.g. "csv" for Format::Csv.
std::string format_name(Format format);
std::string encoding_name(Encoding encoding);

// The file name extension of each format's output.
const char* extension_of(Format format);

// Options every subcommand takes.
struct GlobalOptions {
  std::string filter_path;  // empty: the loader's search
  bool verbose = false;
};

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

void add_global_options(CLI::App& command, GlobalOptions& options);
// -j/--jobs N, 1 <= N <= 1024; left at 0 when not given.
void add_jobs_option(CLI::App& command, unsigned& jobs, const std::string& help);
// The jobs asked for, or one per CPU when none were.
unsigned jobs_or_cpus(unsigned jobs);
void add_encoding_option(CLI::App& command, Encoding& encoding);
void add_dialect_option(CLI::App& command, Dialect& dialect);
// --values; default_help says what is taken when it is not given.
void add_value_mode_option(CLI::App& command, std::optional<ValueMode>& values,
                           const std::string& default_help);
void add_manifest_option(CLI::App& command, ManifestFormat& format);
void add_convert_options(CLI::App& command, ConvertOptions& options);
// Once command is parsed: throws UsageError for an option given
// that does nothing for the format chosen.
void refuse_options_without_effect(const CLI::App& command, const ConvertOptions& options);
void add_row_selection_options(CLI::App& command, RowSelection& selection);
// What every command that converts a database takes: the format and its
// options, the global options, the naming rule in --help and the refusal of
// options that do nothing for the format. output: the command's -o FILE,
// whose known extension (.xlsx, .sqlite, ...) chooses the format when -f is
// not given, and must agree with it when it is.
void add_conversion_options(CLI::App& command, ConvertOptions& convert, GlobalOptions& global,
                            const std::string* output = nullptr);

// Text for --help on how JSON keys and SQL column names are made.
extern const char kNamingRuleHelp[];

}  // namespace qad::tool

#endif  // QAD_TOOL_OPTIONS_H
