// qad recover FILE: every record that can be found in a damaged file, in any
// format export writes, with the same output safety.
#ifndef QAD_TOOL_RECOVER_COMMAND_H
#define QAD_TOOL_RECOVER_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>

#include "command_options.h"

namespace qad::tool {

struct RecoverOptions {
  GlobalOptions global;
  ConvertOptions convert;
  RowSelection selection;  // --columns, --offset, --limit
  std::string input;
  std::string output;  // empty: standard output
  std::string table;   // SQLite table name
  std::string like;    // a whole database of the same structure
  std::string report;  // the report as JSON, written here
};

CLI::App* setup_recover(CLI::App& app, RecoverOptions& options);
int run_recover(const RecoverOptions& options);

}  // namespace qad::tool

#endif  // QAD_TOOL_RECOVER_COMMAND_H
