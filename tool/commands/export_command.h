// qad export FILE: one database to CSV, TSV, JSON Lines, JSON, SQLite,
// Markdown or an aligned table.
#ifndef QAD_TOOL_EXPORT_COMMAND_H
#define QAD_TOOL_EXPORT_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>

#include "command_options.h"

namespace qad::tool {

struct ExportOptions {
  GlobalOptions global;
  ConvertOptions convert;
  std::string input;
  std::string output;  // empty: standard output
  std::string table;   // SQLite table name
  unsigned jobs = 0;   // threads reading records; 0: one per CPU
  RowSelection selection;
  bool stats = false;  // a timeline of the export on standard error
};

CLI::App* setup_export(CLI::App& app, ExportOptions& options);
int run_export(const ExportOptions& options);

}  // namespace qad::tool

#endif  // QAD_TOOL_EXPORT_COMMAND_H
