// qadwrite generate RECORDS -o OUT: a database of generated records.
#ifndef QAD_WRITER_CLI_GENERATE_COMMAND_H
#define QAD_WRITER_CLI_GENERATE_COMMAND_H

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "options.h"

namespace qad::writer::cli {

struct GenerateOptions {
  HeaderOptions header;
  uint64_t records = 0;
  uint64_t seed = 1;
  size_t fields = 8;
};

CLI::App* setup_generate(CLI::App& app, GenerateOptions& options);
// The exit status; problems go to err, and a file it could not finish is removed.
int run_generate(const GenerateOptions& options, std::ostream& err);

}  // namespace qad::writer::cli

#endif  // QAD_WRITER_CLI_GENERATE_COMMAND_H
