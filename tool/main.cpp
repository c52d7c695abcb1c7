// qad: reads "Q&A Database" files through the filter library and writes
// their records in today's formats. main() only wires the subcommands.
#include <CLI/CLI.hpp>

#include "commands/batch_command.h"
#include "commands/export_command.h"
#include "commands/find_command.h"
#include "commands/info_command.h"
#include "tool_error.h"

#ifndef QAD_VERSION
#error "QAD_VERSION must be defined by the build"
#endif

namespace {

constexpr char kExitCodesHelp[] =
    "Exit codes: 0 ok, 1 usage, 2 input (cannot open, empty, not a database, truncated, no "
    "records), 3 output, 4 filter library missing or unfit, 5 rows written differ from the "
    "records the file holds.";

}  // namespace

int main(int argc, char** argv) {
  using namespace qad::tool;
  CLI::App app{"Reads Q&A Database files and writes their records as CSV, JSON, SQLite and more.",
               "qad"};
  app.set_version_flag("--version", std::string("qad ") + QAD_VERSION);
  app.require_subcommand(1);
  app.footer(kExitCodesHelp);

  ExportOptions export_options;
  InfoOptions info_options;
  FindOptions find_options;
  BatchOptions batch_options;
  CLI::App* export_command = setup_export(app, export_options);
  CLI::App* info_command = setup_info(app, info_options);
  CLI::App* find_command = setup_find(app, find_options);
  CLI::App* batch_command = setup_batch(app, batch_options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (export_command->parsed()) return run_export(export_options);
  if (info_command->parsed()) return run_info(info_options);
  if (find_command->parsed()) return run_find(find_options);
  if (batch_command->parsed()) return run_batch(batch_options);
  return kExitUsage;
}
