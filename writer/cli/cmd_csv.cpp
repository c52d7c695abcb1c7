// qadwrite --schema SCHEMA --csv DATA -o OUT: a database from a schema and CSV rows.
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "commands.h"
#include "csv_reader.h"
#include "schema.h"

namespace qad::writer::cli {

namespace {

// The preset error text is what the user sees when the stream does not open, since parse_schema()
// is then skipped.
bool read_schema(const std::string& path, std::vector<Field>& fields, std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  std::string error = "cannot be read";
  if (in && parse_schema(in, fields, error)) return true;
  err << path << ": " << error << '\n';
  return false;
}

bool write_rows(const Options& options, Database header, std::ostream& err) {
  std::ifstream in(options.csv, std::ios::binary);
  if (!in) {
    err << options.csv << ": cannot be read\n";
    return false;
  }
  CsvReader reader(in);
  std::vector<std::string> row;
  // The header goes through the reader too, so a quoted line end inside it does not split it and
  // later line numbers stay right. If it is malformed, the loop below ends at once and the error
  // is reported after it.
  if (options.header_row) reader.next(row);
  const size_t width = header.fields.size();
  StreamWriter writer(options.output, header);
  while (reader.next(row)) {
    if (row.size() != width) {
      err << options.csv << ": line " << reader.record_line() << ": " << row.size()
          << " values, the schema has " << width << " fields\n";
      return false;
    }
    writer.add_record(row);
  }
  // next() returns false both at the end and on malformed input, so error() must be asked before
  // the file is finished.
  if (!reader.error().empty()) {
    err << options.csv << ": " << reader.error() << '\n';
    return false;
  }
  if (!writer.finish()) {
    err << options.output << ": cannot be written\n";
    return false;
  }
  return true;
}

}  // namespace

int run_csv(const Options& options, std::ostream& err) {
  Database header = header_database(options);
  if (!read_schema(options.schema, header.fields, err)) return 1;
  bool written = false;
  try {
    written = write_rows(options, header, err);
  } catch (const std::length_error& e) {
    err << e.what() << '\n';
  }
  // The writer is local to write_rows() and already destroyed here, whether that returned or
  // threw.
  if (!written) std::remove(options.output.c_str());
  return written ? 0 : 1;
}

}  // namespace qad::writer::cli
