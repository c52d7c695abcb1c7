// qadwrite: writes "Q&A Database" files from a schema and CSV rows
// (qadwrite csv), or from generated records (qadwrite generate). main() only
// wires the subcommands.
#include <CLI/CLI.hpp>
#include <iostream>

#include "csv_command.h"
#include "generate_command.h"

int main(int argc, char** argv) {
  using namespace qad::writer::cli;
  CLI::App app{"Writes a \"Q&A Database\" file from a schema and CSV rows, or generated records",
               "qadwrite"};
  app.require_subcommand(1);
  app.footer("qadwrite csv --help describes the schema: its kinds and their options.");
  CsvOptions csv_options;
  GenerateOptions generate_options;
  CLI::App* csv_command = setup_csv(app, csv_options);
  setup_generate(app, generate_options);
  CLI11_PARSE(app, argc, argv);
  return csv_command->parsed() ? run_csv(csv_options, std::cerr)
                               : run_generate(generate_options, std::cerr);
}
