// qad batch INPUTS... -o OUTDIR: many databases converted in parallel into a
// tree of the inputs' shape, with a manifest; one bad file is reported and
// does not stop the others.
#ifndef QAD_TOOL_BATCH_COMMAND_H
#define QAD_TOOL_BATCH_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "command_options.h"

namespace qad::tool {

struct BatchOptions {
  GlobalOptions global;
  ConvertOptions convert;
  std::vector<std::string> inputs;  // files, or directories searched for databases
  std::string out_dir;
  unsigned jobs = 0;  // 0: one per hardware thread
  ManifestFormat manifest = ManifestFormat::Csv;
};

CLI::App* setup_batch(CLI::App& app, BatchOptions& options);
int run_batch(const BatchOptions& options);

}  // namespace qad::tool

#endif  // QAD_TOOL_BATCH_COMMAND_H
