// Many databases converted into one directory of the inputs' shape, with a
// manifest: how qad batch and Python's convert_many name the outputs, keep
// them off the inputs and off each other, convert one file, and say what
// came of each. Running the files (threads, a cluster) is the caller's.
#ifndef QAD_CONVERT_BATCH_H
#define QAD_CONVERT_BATCH_H

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conversion.h"
#include "filter_library.h"
#include "options.h"
#include "output_file.h"
#include "recovery.h"
#include "tool_error.h"

namespace qad::tool {

// An input and where below OUTDIR its output goes, before names are made unique.
struct BatchSource {
  std::string path;
  std::filesystem::path relative;
};

struct BatchItem {
  std::string input;
  std::filesystem::path relative;  // where the output goes below OUTDIR
  std::string output;
  std::optional<ConversionResult> result;
  std::string error;
  // What is wrong with a damaged database, also when nothing could be read.
  std::vector<host::Damage> damage;
  ExitCode code = kExitOk;
};

// OUTDIR/manifest.csv or .jsonl.
std::string manifest_path(const std::string& out_dir, ManifestFormat manifest);

// OUTDIR/DIRS/NAME.EXT in the inputs' shape, with "_2", "_3", ... where two
// outputs would have names that differ at most in case (a disk that ignores
// case would take them for one), or where an output would have the name of
// a directory made for other outputs, or of the manifest.
std::vector<BatchItem> plan_batch(std::vector<BatchSource> sources, const std::string& out_dir,
                                  Format format, ManifestFormat manifest);

// Every database is an input, and the manifest and standard output are
// outputs; an item whose output is an input or another output gets its
// error here, and is not converted.
FilePlan plan_batch_files(std::vector<BatchItem>& items, const std::string& manifest);

// Converts one item unless planning failed it; a file that fails, or is
// damaged, is said in the item, never thrown. threads: for reading the
// records of the one file.
void convert_batch_item(const host::FilterLibrary& filter, const ConvertOptions& options,
                        const FilePlan& files, unsigned threads, BatchItem& item);

// "ok", "incomplete", "damaged" or "failed".
const char* status_of(const BatchItem& item);

// A column of the manifest and its value in one row; a count is empty for a
// file that was not read.
struct ManifestField {
  const char* name;
  std::string value;
  bool count;
};
// source, output, version, fields, records, rows_written, status, message.
std::vector<ManifestField> manifest_row(const BatchItem& item);

// The manifest, written whole or not at all; throws ToolError.
void write_manifest(const std::vector<BatchItem>& items, const std::string& path,
                    ManifestFormat format, const FilePlan& files);

}  // namespace qad::tool

#endif  // QAD_CONVERT_BATCH_H
