// qad doctor FILE...: what a file holds block by block and what is wrong
// with it, for a person deciding what to do with it.
#ifndef QAD_TOOL_DOCTOR_COMMAND_H
#define QAD_TOOL_DOCTOR_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "command_options.h"

namespace qad::tool {

struct DoctorOptions {
  GlobalOptions global;
  std::vector<std::string> inputs;
  bool json = false;
  bool blocks = false;  // every block, one per line
  std::string map;      // an SVG picture of the (first) file
};

CLI::App* setup_doctor(CLI::App& app, DoctorOptions& options);
int run_doctor(const DoctorOptions& options);

}  // namespace qad::tool

#endif  // QAD_TOOL_DOCTOR_COMMAND_H
