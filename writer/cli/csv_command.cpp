/*
 * Registers the csv subcommand and carries it out. setup_csv() binds the arguments to a
 * CsvOptions, which must outlive parsing; run_csv() then takes the filled options. It reads the
 * schema into the header's fields and streams the rows one at a time from CsvReader to
 * StreamWriter. Failures are reported where they occur and come back as false, apart from
 * std::length_error, which run_csv() catches.
 */
#include "csv_command.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "csv_reader.h"
#include "schema.h"

namespace qad::writer::cli {

namespace {

bool read_schema(const std::string& path, std::vector<Field>& fields, std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  std::string error = "cannot be read";
  if (in && parse_schema(in, fields, error)) return true;
  err << path << ": " << error << '\n';
  return false;
}

// Each row must have as many values as the schema has fields, because values belong to fields by
// position. The first row that differs stops the run, even though earlier rows have already gone
// to the writer.
bool write_rows(const CsvOptions& options, Database header, std::ostream& err) {
  std::ifstream in(options.csv, std::ios::binary);
  if (!in) {
    err << options.csv << ": cannot be read\n";
    return false;
  }
  CsvReader reader(in);
  std::vector<std::string> row;
  if (options.header_row) reader.next(row);
  const size_t width = header.fields.size();
  StreamWriter writer(options.header.output, header);
  while (reader.next(row)) {
    if (row.size() != width) {
      err << options.csv << ": line " << reader.record_line() << ": " << row.size()
          << " values, the schema has " << width << " fields\n";
      return false;
    }
    writer.add_record(row);
  }
  // The loop ends in the same way for a finished and for a malformed input; without this test a
  // damaged CSV would yield a shortened database.
  if (!reader.error().empty()) {
    err << options.csv << ": " << reader.error() << '\n';
    return false;
  }
  if (!writer.finish()) {
    err << options.header.output << ": cannot be written\n";
    return false;
  }
  return true;
}

}  // namespace

// The ExistingFile checks run during parsing and do not open the files for reading, so
// read_schema() and write_rows() still report a failed open themselves.
CLI::App* setup_csv(CLI::App& app, CsvOptions& options) {
  CLI::App* command = app.add_subcommand("csv", "A database from a schema and CSV rows");
  command->add_option("schema", options.schema, "Schema: NAME,KIND[,OPTIONS] a line")
      ->required()
      ->check(CLI::ExistingFile);
  command->add_option("data", options.csv, "Records, one CSV row each, values as stored")
      ->required()
      ->check(CLI::ExistingFile);
  command->add_flag("--header", options.header_row, "The CSV starts with a header row");
  add_header_options(*command, options.header);
  command->footer(schema_help());
  return command;
}

int run_csv(const CsvOptions& options, std::ostream& err) {
  Database header = header_database(options.header);
  // A bad schema returns before the output is opened or removed.
  if (!read_schema(options.schema, header.fields, err)) return 1;
  bool written = false;
  try {
    written = write_rows(options, header, err);
  } catch (const std::length_error& e) {
    err << e.what() << '\n';
  }
  if (!written) std::remove(options.header.output.c_str());
  return written ? 0 : 1;
}

}  // namespace qad::writer::cli
