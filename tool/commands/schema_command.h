// qad schema FILE: the CREATE TABLE that -f sqlite and -f sql use for the
// records, in the dialect asked for.
#ifndef QAD_TOOL_SCHEMA_COMMAND_H
#define QAD_TOOL_SCHEMA_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>

#include "command_options.h"

namespace qad::tool {

struct SchemaOptions {
  GlobalOptions global;
  std::string input;
  std::string table;  // empty: the file name without extension
  Dialect dialect = Dialect::Sqlite;
  Encoding encoding = Encoding::Cp437;
  std::optional<ValueMode> values;  // empty: as -f sqlite takes them
};

CLI::App* setup_schema(CLI::App& app, SchemaOptions& options);
int run_schema(const SchemaOptions& options);

}  // namespace qad::tool

#endif  // QAD_TOOL_SCHEMA_COMMAND_H
