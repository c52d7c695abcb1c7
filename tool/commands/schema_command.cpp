/*
 * Prints the SQL that creates the tables for one database's records, without exporting them. It
 * opens the input, derives the output columns from its fields and passes them with the table name
 * to the SQL builder. The encoding, the value mode and the dialect all feed into the result.
 */
#include "schema_command.h"

#include <iostream>

#include "conversion.h"
#include "input_database.h"
#include "load_filter.h"
#include "output_file.h"
#include "sql_text.h"
#include "tool_error.h"

namespace qad::tool {

CLI::App* setup_schema(CLI::App& app, SchemaOptions& options) {
  CLI::App* command = app.add_subcommand(
      "schema", "Print the CREATE TABLE that -f sqlite and -f sql use for the records");
  command->add_option("FILE", options.input, "The database file; '-' reads standard input")
      ->required();
  command->add_option("--table", options.table,
                      "Name of the records' table (default: the file name without extension)");
  add_dialect_option(*command, options.dialect);
  add_encoding_option(*command, options.encoding);
  add_value_mode_option(*command, options.values, "plain, as -f sqlite");
  add_global_options(*command, options.global);
  command->footer(kNamingRuleHelp);
  return command;
}

int run_schema(const SchemaOptions& options) {
  FilePlan files;
  files.add_input(options.input);
  files.add_standard_output();
  const host::FilterLibrary filter = load_filter(options.global);
  // Falls back to the SQLite default whatever the dialect. The same mode must open the input and
  // build the columns.
  const ValueMode values = options.values.value_or(default_values(Format::Sqlite));
  InputDatabase input(filter, options.input, values);
  Decoder decoder(input.text_encoding(options.encoding));
  const std::vector<OutColumn> columns =
      out_columns(input.document().columns(), input.probe(), decoder, values);
  // A name from --table is used if given, otherwise one made from the input's name.
  const std::string table = records_table_name(table_name_for(options.input, options.table));
  std::cout << create_tables_sql(sql_tables(table, columns, options.dialect), columns,
                                 options.dialect);
  // Flushing first lets a failed write show in the stream's state.
  std::cout.flush();
  return std::cout ? kExitOk : kExitOutput;
}

}  // namespace qad::tool
