#include "export_command.h"

#include "conversion.h"
#include "load_filter.h"
#include "progress.h"
#include "tool_error.h"

namespace qad::tool {

CLI::App* setup_export(CLI::App& app, ExportOptions& options) {
  CLI::App* command = app.add_subcommand("export", "Write the records of one database");
  command->add_option("FILE", options.input, "The database file")->required();
  command->add_option("-o,--output", options.output,
                      "Output file, written whole or not at all (default: standard output; "
                      "required for sqlite)");
  command->add_option("--table", options.table,
                      "SQLite: name of the records' table (default: the file name without "
                      "extension)");
  add_jobs_option(*command, options.jobs,
                  "Threads reading the records (default: one per CPU); the output is the same "
                  "for any number. SQLite, markdown and table output use one");
  add_convert_options(*command, options.convert);
  add_global_options(*command, options.global);
  command->footer(kNamingRuleHelp);
  return command;
}

namespace {

std::string destination(const ExportOptions& options) {
  return options.output.empty() ? "standard output" : options.output;
}

void report_replacements(const ExportOptions& options, const ConversionResult& result) {
  if (result.replaced == 0) return;
  report_warning(options.input + ": " + std::to_string(result.replaced) +
                 " bytes not defined in the code page were written as U+FFFD");
}

}  // namespace

int run_export(const ExportOptions& options) {
  try {
    const host::FilterLibrary filter = load_filter(options.global);
    const ConversionJob job{options.input, options.output, options.convert, options.table,
                            jobs_or_cpus(options.jobs)};
    Progress progress("records", 0);
    const ConversionResult result = convert(filter, job, &progress);
    progress.finish();
    report_replacements(options, result);
    if (!is_complete(result)) {
      report_warning(options.input + ": " + count_summary(result));
      return kExitIncomplete;
    }
    if (options.global.verbose)
      report_note(options.input + " -> " + destination(options) + ": " + count_summary(result));
    return kExitOk;
  } catch (const ToolError& error) {
    report_error(error.what());
    return error.code();
  }
}

}  // namespace qad::tool
