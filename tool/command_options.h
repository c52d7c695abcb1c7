// The command line's options, parsed into the plain values of options.h at
// option time so that a bad value fails before any work starts.
#ifndef QAD_TOOL_COMMAND_OPTIONS_H
#define QAD_TOOL_COMMAND_OPTIONS_H

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "options.h"

namespace qad::tool {

// Options every subcommand takes.
struct GlobalOptions {
  std::string filter_path;  // empty: the loader's search
  bool verbose = false;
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

#endif  // QAD_TOOL_COMMAND_OPTIONS_H
