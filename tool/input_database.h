// A database file opened for reading: the file, what the probe learnt of it,
// the view the filter reads (the file, or an overlay for plain values) and
// the filter's document over that view.
#ifndef QAD_TOOL_INPUT_DATABASE_H
#define QAD_TOOL_INPUT_DATABASE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "block_file.h"
#include "document.h"
#include "filter_library.h"
#include "options.h"
#include "probe.h"

namespace qad::tool {

// One run of records read on its own: the file opened again, through the same
// overlay, with the records before the run cut out of what the filter sees.
class RunInput {
 public:
  host::Document& document() { return *document_; }

 private:
  friend class InputDatabase;
  host::BlockFilePtr file_;
  host::BlockFilePtr overlay_;
  host::BlockFilePtr splice_;
  std::unique_ptr<host::Document> document_;
};

class InputDatabase {
 public:
  // Throws ToolError(kExitInput) naming the path: cannot open, empty, not a
  // database, truncated, no records. With run_bytes, the probe also cuts the
  // records into runs of about that many bytes.
  InputDatabase(const host::FilterLibrary& filter, const std::string& path, ValueMode values,
                uint32_t run_bytes = 0);

  const std::string& path() const { return path_; }
  const host::ProbeResult& probe() const { return probe_; }
  host::Document& document() { return *document_; }

  // Opens one of the probe's runs; may be called from several threads at
  // once. Null when the run does not read as part of the whole file would
  // (its columns differ). Throws ToolError(kExitInput).
  std::unique_ptr<RunInput> open_run(const host::RecordRun& run) const;

 private:
  std::unique_ptr<host::Document> open_document(BlockFile* view) const;

  const host::FilterLibrary& filter_;
  std::string path_;
  host::BlockFilePtr file_;
  host::BlockFilePtr overlay_;
  host::ProbeResult probe_;
  std::vector<host::BytePatch> patches_;  // plain values; empty for shown values
  std::unique_ptr<host::Document> document_;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_INPUT_DATABASE_H
