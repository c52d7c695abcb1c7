// The two ways qadwrite makes a file. Each returns the exit status and
// reports problems on err; a file it could not finish is removed.
#ifndef QAD_WRITER_CLI_COMMANDS_H
#define QAD_WRITER_CLI_COMMANDS_H

#include <ostream>

#include "options.h"

namespace qad::writer::cli {

int run_csv(const Options& options, std::ostream& err);
int run_generate(const Options& options, std::ostream& err);

}  // namespace qad::writer::cli

#endif  // QAD_WRITER_CLI_COMMANDS_H
