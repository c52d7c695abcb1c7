#include "find_command.h"

#include <fnmatch.h>

#include <iostream>

#include "conversion.h"
#include "encoding.h"
#include "file_walk.h"
#include "input_database.h"
#include "load_filter.h"
#include "tool_error.h"

namespace qad::tool {

CLI::App* setup_find(CLI::App& app, FindOptions& options) {
  CLI::App* command = app.add_subcommand(
      "find",
      "List the databases below directories (found by content, whatever the file names): "
      "path, version, fields, records, field names, tab-separated");
  command->add_option("DIR", options.dirs, "Directories to search")->required();
  command->add_option("--field", options.field_pattern,
                      "Only databases with a field name matching this glob pattern, ignoring "
                      "case (e.g. '*phone*')");
  add_encoding_option(*command, options.encoding);
  add_global_options(*command, options.global);
  return command;
}

namespace {

bool matches(const std::string& pattern, const std::vector<OutColumn>& columns) {
  if (pattern.empty()) return true;
  for (const OutColumn& column : columns)
    if (fnmatch(pattern.c_str(), column.header.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

std::string joined_names(const std::vector<OutColumn>& columns) {
  std::string out;
  for (const OutColumn& column : columns) out += (out.empty() ? "" : ", ") + column.header;
  return out;
}

// Lists path when it holds a database whose fields match; other files are
// passed over (and named with --verbose).
void consider(const host::FilterLibrary& filter, const FindOptions& options,
              const std::string& path) {
  try {
    InputDatabase input(filter, path, ValueMode::Shown);
    Decoder decoder(options.encoding);
    const std::vector<OutColumn> columns =
        out_columns(input.document().columns(), input.probe(), decoder, ValueMode::Shown);
    if (!matches(options.field_pattern, columns)) return;
    std::cout << path << "\tversion " << input.probe().version << "\t" << columns.size()
              << " fields\t" << input.probe().records << " records\t" << joined_names(columns)
              << "\n";
  } catch (const ToolError& error) {
    if (options.global.verbose) report_note("skipped " + std::string(error.what()));
  }
}

}  // namespace

int run_find(const FindOptions& options) {
  int status = kExitOk;
  try {
    const host::FilterLibrary filter = load_filter(options.global);
    for (const std::string& dir : options.dirs) {
      try {
        if (!is_directory(dir)) throw ToolError(kExitInput, dir + ": not a directory");
        for (const std::string& path : files_under(dir)) consider(filter, options, path);
      } catch (const ToolError& error) {
        report_error(error.what());
        status = error.code();
      }
    }
  } catch (const ToolError& error) {
    report_error(error.what());
    return error.code();
  }
  std::cout.flush();
  return std::cout ? status : kExitOutput;
}

}  // namespace qad::tool
