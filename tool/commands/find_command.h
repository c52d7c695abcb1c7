// qad find DIR...: the databases below directories, whatever their names.
#ifndef QAD_TOOL_FIND_COMMAND_H
#define QAD_TOOL_FIND_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "command_options.h"

namespace qad::tool {

struct FindOptions {
  GlobalOptions global;
  Encoding encoding = Encoding::Cp437;
  std::vector<std::string> dirs;
  std::string field_pattern;  // empty: every database
  bool json = false;          // one JSON array of an object per database
  bool nul = false;           // the paths alone, each ended by a NUL
};

CLI::App* setup_find(CLI::App& app, FindOptions& options);
int run_find(const FindOptions& options);

}  // namespace qad::tool

#endif  // QAD_TOOL_FIND_COMMAND_H
