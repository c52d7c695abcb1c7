// What both subcommands of qadwrite take: the output file and the database's
// header (version and display settings), bound to a subcommand by
// add_header_options() and turned into the database header once, by
// header_database().
#ifndef QAD_WRITER_CLI_OPTIONS_H
#define QAD_WRITER_CLI_OPTIONS_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "qad_writer.h"

namespace qad::writer::cli {

struct HeaderOptions {
  std::string output;
  int version = 4;
  // Settings as given; CLI11 reads uint8_t as a character, so they are ints here.
  int date_style = 9;
  int time_style = 0;
  int decimal_style = 1;
  std::string currency = "$";
  int currency_pos = 1;
  int currency_space = 0;
  int money_decimals = 2;
  size_t names_block_capacity = 0;
};

void add_header_options(CLI::App& command, HeaderOptions& options);

// Everything but the fields and records.
Database header_database(const HeaderOptions& options);

}  // namespace qad::writer::cli

#endif  // QAD_WRITER_CLI_OPTIONS_H
