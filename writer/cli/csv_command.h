// qadwrite csv SCHEMA DATA -o OUT: a database from a schema and CSV rows.
#ifndef QAD_WRITER_CLI_CSV_COMMAND_H
#define QAD_WRITER_CLI_CSV_COMMAND_H

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

#include "options.h"

namespace qad::writer::cli {

struct CsvOptions {
  HeaderOptions header;
  std::string schema;
  std::string csv;
  bool header_row = false;
};

CLI::App* setup_csv(CLI::App& app, CsvOptions& options);
// The exit status; problems go to err, and a file it could not finish is removed.
int run_csv(const CsvOptions& options, std::ostream& err);

}  // namespace qad::writer::cli

#endif  // QAD_WRITER_CLI_CSV_COMMAND_H
