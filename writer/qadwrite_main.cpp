// qadwrite: writes "Q&A Database" files from a schema and CSV rows, or from
// generated records.
#include <CLI/CLI.hpp>
#include <iostream>

#include "commands.h"
#include "options.h"

int main(int argc, char** argv) {
  CLI::App app{"Writes a \"Q&A Database\" file from a schema and CSV rows, or generated records"};
  qad::writer::cli::Options options;
  qad::writer::cli::setup_options(app, options);
  CLI11_PARSE(app, argc, argv);
  return options.generating ? qad::writer::cli::run_generate(options, std::cerr)
                            : qad::writer::cli::run_csv(options, std::cerr);
}
