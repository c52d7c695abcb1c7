// The command line of qadwrite: one options record, bound by setup_options()
// and turned into the database header once, by header_database().
#ifndef QAD_WRITER_CLI_OPTIONS_H
#define QAD_WRITER_CLI_OPTIONS_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "qad_writer.h"

namespace qad::writer::cli {

struct Options {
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

  // From a schema and a CSV file.
  std::string schema;
  std::string csv;
  bool header_row = false;

  // Or generated.
  uint64_t generate = 0;
  bool generating = false;
  uint64_t seed = 1;
  size_t fields = 8;
};

void setup_options(CLI::App& app, Options& options);

// Everything but the fields and records.
Database header_database(const Options& options);

}  // namespace qad::writer::cli

#endif  // QAD_WRITER_CLI_OPTIONS_H
