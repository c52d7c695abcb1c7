/*
 * Defines the command-line options that commands share: tables from typed names to enum values,
 * and functions that bind options to the caller's variables. CLI11 writes through those references
 * while it parses, so the variables must outlive the parse. An option that is not given leaves its
 * variable as the caller set it: default_str only supplies the text that help shows.
 */
#include "options.h"

#include <algorithm>
#include <thread>

namespace qad::tool {

// Help text only: nothing here applies the rule, so a change to the naming must be made in both
// places.
const char kNamingRuleHelp[] =
    "Field names: CSV, TSV, table and markdown headers show each name as stored, in UTF-8.\n"
    "JSON keys and SQLite column names are made unique and valid: control characters\n"
    "become \"_\", surrounding spaces are dropped, an empty name becomes \"field_N\"\n"
    "(N = the field's 1-based position), and a name already used by an earlier field\n"
    "(compared ignoring ASCII case) gets the first free suffix \"_2\", \"_3\", ...";

const std::map<std::string, Format>& format_names() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::map<std::string, Format> names = {
      {"csv", Format::Csv},     {"tsv", Format::Tsv},       {"jsonl", Format::Jsonl},
      {"json", Format::Json},   {"sqlite", Format::Sqlite}, {"markdown", Format::Markdown},
      {"table", Format::Table},
  };
  return names;
}

const std::map<std::string, Encoding>& encoding_names() {
  static const std::map<std::string, Encoding> names = {
      {"cp437", Encoding::Cp437},   {"cp850", Encoding::Cp850}, {"cp1252", Encoding::Cp1252},
      {"latin1", Encoding::Latin1}, {"raw", Encoding::Raw},
  };
  return names;
}

const std::map<std::string, ValueMode>& value_mode_names() {
  static const std::map<std::string, ValueMode> names = {
      {"shown", ValueMode::Shown},
      {"plain", ValueMode::Plain},
  };
  return names;
}

const char* extension_of(Format format) {
  switch (format) {
    case Format::Csv: return ".csv";
    case Format::Tsv: return ".tsv";
    case Format::Jsonl: return ".jsonl";
    case Format::Json: return ".json";
    case Format::Sqlite: return ".sqlite";
    case Format::Markdown: return ".md";
    case Format::Table: return ".txt";
  }
  // Reached only by a value without a case above; with no default label, a compiler can warn when
  // a new Format is left out.
  return "";
}

void add_global_options(CLI::App& command, GlobalOptions& options) {
  command.add_option("--filter", options.filter_path,
                     "The filter library to load (default: $QAD_FILTER, then next to qad, "
                     "then ../lib)");
  command.add_flag("-v,--verbose", options.verbose, "Say what was done, with counts");
}

void add_encoding_option(CLI::App& command, Encoding& encoding) {
  // Names match in any case, so CP850 is taken as cp850; a name outside the table is refused
  // during parsing.
  command
      .add_option("--encoding", encoding, "Code page of the stored texts (raw: bytes unchanged)")
      ->transform(CLI::CheckedTransformer(encoding_names(), CLI::ignore_case))
      ->default_str("cp437");
}

void add_convert_options(CLI::App& command, ConvertOptions& options) {
  command.add_option("-f,--format", options.format, "Output format")
      ->transform(CLI::CheckedTransformer(format_names(), CLI::ignore_case))
      ->default_str("csv");
  add_encoding_option(command, options.encoding);
  command
      .add_option("--values", options.values,
                  "shown: as the file displays them; plain: yyyy-mm-dd dates, 24-hour times, "
                  "'.' decimals, no grouping or currency symbol")
      ->transform(CLI::CheckedTransformer(value_mode_names(), CLI::ignore_case))
      ->default_str("shown");
  // The leading "!" makes the flag negative: giving --no-header stores false in options.header.
  command.add_flag("!--no-header", options.header, "CSV/TSV: leave out the row of field names");
  // The check only accepts or refuses: "tab" is stored as that word, not as a tab character. The
  // size counts bytes, so a character that takes two bytes in UTF-8 is refused.
  command
      .add_option("--delimiter", options.delimiter, "CSV: the separator, one character or 'tab'")
      ->check([](const std::string& value) {
        // A quote or a line end as the delimiter would make the quoting ambiguous.
        const bool usable = value == "tab" ||
                            (value.size() == 1 && value != "\"" && value != "\n" && value != "\r");
        // CLI11 reads an empty string as accepted and any other as the error message.
        return usable ? std::string()
                      : std::string("one character other than a quote or a line end, or 'tab'");
      });
  command.add_option("--null", options.null_text,
                     "CSV/TSV/table/markdown: text for an empty number, money, date or time "
                     "(default: nothing)");
  command.add_flag("--excel", options.excel, "CSV for spreadsheets: UTF-8 byte order mark, CRLF");
}

void add_jobs_option(CLI::App& command, unsigned& jobs, const std::string& help) {
  constexpr unsigned kMostJobs = 1024;  // far above any core count; keeps the message short
  // The range starts at 1, so a typed 0 is refused and 0 can stand for "not given" in
  // jobs_or_cpus.
  command.add_option("-j,--jobs", jobs, help)->check(CLI::Range(1u, kMostJobs));
}

unsigned jobs_or_cpus(unsigned jobs) {
  // hardware_concurrency may return 0 when the count is unknown, and max turns that into one job.
  // With 8 reported, jobs 0 gives 8 and jobs 3 stays 3.
  return jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace qad::tool
