// Option values shared by the subcommands, parsed into enums at option time
// so that a bad value fails before any work starts.
#ifndef QAD_TOOL_OPTIONS_H
#define QAD_TOOL_OPTIONS_H

#include <CLI/CLI.hpp>
#include <map>
#include <string>

namespace qad::tool {

enum class Format { Csv, Tsv, Jsonl, Json, Sqlite, Markdown, Table };
enum class Encoding { Cp437, Cp850, Cp1252, Latin1, Raw };
// shown: values as the file's display settings lay them out; plain: dates
// yyyy-mm-dd, 24-hour times, "." decimals, no grouping or currency symbol.
enum class ValueMode { Shown, Plain };

const std::map<std::string, Format>& format_names();
const std::map<std::string, Encoding>& encoding_names();
const std::map<std::string, ValueMode>& value_mode_names();

// The file name extension of each format's output.
const char* extension_of(Format format);

// Options every subcommand takes.
struct GlobalOptions {
  std::string filter_path;  // empty: the loader's search
  bool verbose = false;
};

// How one database is turned into one output.
struct ConvertOptions {
  Format format = Format::Csv;
  Encoding encoding = Encoding::Cp437;
  ValueMode values = ValueMode::Shown;
  bool header = true;
  std::string delimiter;  // empty: the format's own
  std::string null_text;
  bool excel = false;
};

void add_global_options(CLI::App& command, GlobalOptions& options);
// -j/--jobs N, 1 <= N <= 1024; left at 0 when not given.
void add_jobs_option(CLI::App& command, unsigned& jobs, const std::string& help);
// The jobs asked for, or one per CPU when none were.
unsigned jobs_or_cpus(unsigned jobs);
void add_encoding_option(CLI::App& command, Encoding& encoding);
void add_convert_options(CLI::App& command, ConvertOptions& options);

// Text for --help on how JSON keys and SQL column names are made.
extern const char kNamingRuleHelp[];

}  // namespace qad::tool

#endif  // QAD_TOOL_OPTIONS_H
