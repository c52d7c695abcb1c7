// qad info FILE...: version, fields, records, columns and display settings.
#ifndef QAD_TOOL_INFO_COMMAND_H
#define QAD_TOOL_INFO_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "command_options.h"

namespace qad::tool {

struct InfoOptions {
  GlobalOptions global;
  Encoding encoding = Encoding::Cp437;
  std::vector<std::string> inputs;
  bool json = false;
};

CLI::App* setup_info(CLI::App& app, InfoOptions& options);
int run_info(const InfoOptions& options);

}  // namespace qad::tool

#endif  // QAD_TOOL_INFO_COMMAND_H
