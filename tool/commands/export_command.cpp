/*
 * Turns the parsed options of qad export into a ConversionJob, hands it to convert and translates
 * the result into messages and an exit code. The file plan, the timeline and the progress display
 * are locals of run_export that the conversion uses through pointers, so they must live until
 * convert returns. Warnings and the summary come after the conversion, since they are made from
 * its result.
 */
#include "export_command.h"

#include <iostream>
#include <optional>

#include "conversion.h"
#include "input_database.h"
#include "load_filter.h"
#include "output_file.h"
#include "progress.h"
#include "timeline.h"
#include "tool_error.h"

namespace qad::tool {

// CLI11 keeps references to the fields of options and fills them while parsing, so options must
// outlive the parse.
CLI::App* setup_export(CLI::App& app, ExportOptions& options) {
  CLI::App* command = app.add_subcommand("export", "Write the records of one database");
  command
      ->add_option("FILE", options.input,
                   "The database file; '-' reads it from standard input (a pipe, a FIFO or a "
                   "device is copied to a temporary file first)")
      ->required();
  command->add_option("-o,--output", options.output,
                      "Output file, written whole or not at all; a link is kept and the file it "
                      "names replaced; a device or FIFO is written in place; - or none: "
                      "standard output (sqlite and xlsx need a file)");
  command->add_option("--table", options.table,
                      "SQLite and SQL: name of the records' table (default: the file name "
                      "without extension)");
  add_jobs_option(*command, options.jobs,
                  "Threads reading the records (default: one per CPU); the output is the same "
                  "for any number. Markdown, table, xlsx and html output, and --offset and "
                  "--limit, use one");
  add_row_selection_options(*command, options.selection);
  command->add_flag("--stats", options.stats,
                    "After the export, print where its time went on standard error: the probe, "
                    "the output's set-up, each thread's runs, the writer's waits for them");
  add_conversion_options(*command, options.convert, options.global, &options.output);
  return command;
}

namespace {

std::string destination(const ExportOptions& options) {
  return is_standard_output(options.output) ? "standard output" : options.output;
}

void report_replacements(const std::string& input, const ConversionResult& result) {
  // No replaced bytes, no warning. With 3 replaced in a.db the text starts "a.db: 3 bytes not
  // defined".
  if (result.replaced == 0) return;
  report_warning(input + ": " + std::to_string(result.replaced) +
                 " bytes not defined in the code page were written as U+FFFD");
}

}  // namespace

int run_export(const ExportOptions& options) {
  std::optional<Timeline> timeline;
  // Started before the filter loads, so that this step falls within the timeline. Without --stats
  // a null pointer is passed on instead.
  if (options.stats) timeline.emplace();
  FilePlan files;
  files.add_input(options.input);
  files.add_output(options.output, "-o");
  const host::FilterLibrary filter = load_filter(options.global);
  note_step(timeline ? &*timeline : nullptr, "filter loaded");
  // The values go in by position, so their order has to follow ConversionJob; the pointers below
  // are set by name.
  ConversionJob job{
      options.input,    options.output, options.convert, options.table, jobs_or_cpus(options.jobs),
      options.selection};
  job.files = &files;
  job.timeline = timeline ? &*timeline : nullptr;
  Progress progress("records", 0);
  const ConversionResult result = convert(filter, job, &progress);
  progress.finish();
  if (timeline) timeline->print(std::cerr);
  const std::string input = input_name(options.input);
  report_replacements(input, result);
  // An incomplete export returns normally from convert and is told apart only here. It warns with
  // the damage, or with the counts when no damage is listed, and skips the verbose note below.
  if (!is_complete(result)) {
    report_warning(result.damage.empty() ? input + ": " + count_summary(result)
                                         : damage_warning(options.input, result));
    return kExitIncomplete;
  }
  if (options.global.verbose)
    report_note(input + " -> " + destination(options) + ": " + count_summary(result));
  return kExitOk;
}

}  // namespace qad::tool
