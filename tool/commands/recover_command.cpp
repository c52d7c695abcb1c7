/*
 * Makes a RecoveryPlan from a damaged database and lets convert, which export uses too, write the
 * rows. The structure can come from a second, whole database given with --like. run_recover names
 * all files first, then opens the inputs, plans, converts and prints a summary; the JSON report
 * comes last because it needs both the plan and the conversion's result. The exit code depends on
 * the layout found, not on how many rows were written.
 */
#include "recover_command.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "conversion.h"
#include "input_database.h"
#include "json_text.h"
#include "load_filter.h"
#include "output_file.h"
#include "progress.h"
#include "recovery.h"
#include "tool_error.h"

namespace qad::tool {

CLI::App* setup_recover(CLI::App& app, RecoverOptions& options) {
  CLI::App* command = app.add_subcommand(
      "recover",
      "Write every record that can be found in a damaged database, in any format export writes");
  command
      ->add_option("FILE", options.input,
                   "The damaged database file; '-' reads it from standard input, as export does")
      ->required();
  command->add_option("-o,--output", options.output,
                      "Output file, written whole or not at all, as with export; - or none: "
                      "standard output");
  command->add_option("--table", options.table,
                      "SQLite and SQL: name of the records' table (default: the file name "
                      "without extension)");
  command->add_option("--like", options.like,
                      "A whole database of the same structure (an older copy, a sibling): its "
                      "fields, names and settings read the records");
  command->add_option("--report", options.report, "Also write the report as JSON to this file");
  add_row_selection_options(*command, options.selection);
  add_conversion_options(*command, options.convert, options.global, &options.output);
  return command;
}

namespace {

// The end of a range is exclusive: 100 to 150 and 200 to 230 give 50 + 30, so "2 byte ranges (80
// bytes) held nothing readable".
std::string ranges_text(const host::RecoveryPlan& plan) {
  uint64_t bytes = 0;
  for (const auto& [from, to] : plan.unreadable) bytes += to - from;
  return std::to_string(plan.unreadable.size()) + " byte ranges (" + std::to_string(bytes) +
         " bytes) held nothing readable";
}

// Needs a plan whose layout has its field count set, as it is dereferenced below. nlohmann::json
// sorts the keys by name, so the order they are written in here does not show in the report.
nlohmann::json report_json(const InputSource& source, const host::RecoveryPlan& plan,
                           const ConversionResult& result) {
  nlohmann::json damage = nlohmann::json::array();
  for (const host::Damage& d : plan.layout.damage)
    damage.push_back({{"kind", host::damage_name(d.kind)},
                      {"offset", d.offset},
                      {"count", d.count},
                      {"what", d.what}});
  nlohmann::json unreadable = nlohmann::json::array();
  // Two numbers in braces become a two-element array, [from, to]; were the first a string, the
  // library could take them for a key and its value.
  for (const auto& [from, to] : plan.unreadable) unreadable.push_back({from, to});
  // Fields counted from 1, as the rows' columns are.
  nlohmann::json cut = nlohmann::json::array();
  // The plan counts records and fields from 0: index 4 with first_empty 2 is reported as record 5,
  // first empty field 3. The offset is passed on unchanged.
  for (const auto& [record, index] : plan.cut)
    cut.push_back({{"record", index + 1},
                   {"offset", record.pos},
                   {"first_empty_field", record.first_empty + 1},
                   {"fields", record.fields}});
  return {{"file", source.name()},
          {"whole", plan.layout.whole()},
          {"rows_written", result.rows},
          {"records_from_chain", plan.from_chain},
          {"records_from_scan", plan.from_scan},
          {"fields", *plan.layout.fields},
          {"structure_from", plan.structure_from},
          {"unreadable", unreadable},
          {"cut", cut},
          {"damage", damage}};
}

void write_report(const RecoverOptions& options, const FilePlan& files,
                  const nlohmann::json& report) {
  OutputFile file(options.report, files);
  file.stream() << json_document(report, 2) << "\n";
  // Last, once the whole document is in the stream; an exception before this point skips it.
  file.commit();
}

// The damaged file and the healthy copy are inputs; the records and the
// report are outputs, standard output among them when the records go there.
FilePlan plan_files(const RecoverOptions& options) {
  FilePlan files;
  files.add_input(options.input);
  // An empty --like or --report means not given and stays out of the plan, while an empty -o
  // stands for standard output and is added.
  if (!options.like.empty()) files.add_input(options.like);
  files.add_output(options.output, "-o");
  if (!options.report.empty()) files.add_output(options.report, "--report");
  return files;
}

// A plan that cannot be made stops recover as an input that cannot be read.
host::RecoveryPlan plan_or_stop(const InputSource& source, const std::optional<InputSource>& like) {
  // Errors carry the path that was opened, which for '-' can be that of a temporary copy. This
  // maps it back to the name the user knows; a path that is neither input is shown as it is.
  const auto name_of = [&](const std::string& path) {
    if (like && path == like->path()) return like->name();
    return path == source.path() ? source.name() : path;
  };
  try {
    host::RecoveryPlan plan =
        host::plan_recovery(source.path(), like ? like->path() : std::string());
    // The plan may name the --like file by its opened path too, so it is renamed before the
    // summary and the report print it.
    if (like) plan.structure_from = like->named(plan.structure_from);
    return plan;
  } catch (const host::RecoveryError& error) {
    // Told apart because the fault then lies with the file given to --like and not with the one
    // being recovered.
    if (error.reason() == host::RecoveryError::Reason::LikeNotWhole)
      throw InputError(name_of(error.file()) +
                       ": --like needs a whole database: " + error.detail());
    throw InputError(name_of(error.file()) + ": " + error.detail());
  }
}

}  // namespace

int run_recover(const RecoverOptions& options) {
  const FilePlan files = plan_files(options);
  const host::FilterLibrary filter = load_filter(options.global);
  // Both sources must live until convert returns: the job points to this one, and the plan was
  // made from their paths.
  const InputSource source(options.input);
  std::optional<InputSource> like;
  if (!options.like.empty()) like.emplace(options.like);
  // Shared with the job; the local pointer keeps the plan alive for the reference below, which is
  // used until the end of the function.
  const auto recovery = std::make_shared<const host::RecoveryPlan>(plan_or_stop(source, like));
  const host::RecoveryPlan& plan = *recovery;
  // The 1 is the number of threads; recover has no option for it.
  ConversionJob job{options.input,    options.output, options.convert, options.table, 1,
                    options.selection};
  job.recovery = recovery;
  job.source = &source;
  job.files = &files;
  Progress progress("records", 0);
  const ConversionResult result = convert(filter, job, &progress);
  progress.finish();
  report_note(source.name() + ": recovered " + std::to_string(result.rows) +
              " rows: " + std::to_string(plan.from_chain) + " records from the chain, " +
              std::to_string(plan.from_scan) + " found by the scan; structure from " +
              plan.structure_from + "; " + ranges_text(plan));
  if (!plan.layout.whole())
    for (const host::Damage& damage : plan.layout.damage)
      report_warning(source.name() + ": " + damage.what);
  // Rows that were cut are warned about even when the layout is whole.
  for (const std::string& cut : result.cut) report_warning(source.name() + ": " + cut);
  // An exception from convert leaves before this line, so no report is written for a conversion
  // that failed.
  if (!options.report.empty()) write_report(options, files, report_json(source, plan, result));
  // Damage in the layout gives kExitIncomplete even if every row was recovered.
  return plan.layout.whole() ? kExitOk : kExitIncomplete;
}

}  // namespace qad::tool
