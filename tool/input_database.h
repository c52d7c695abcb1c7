// A database file opened for reading: the file, what the probe learnt of it,
// the view the filter reads (the file, or an overlay for plain values) and
// the filter's document over that view.
#ifndef QAD_TOOL_INPUT_DATABASE_H
#define QAD_TOOL_INPUT_DATABASE_H

#include <memory>
#include <string>

#include "block_file.h"
#include "document.h"
#include "filter_library.h"
#include "options.h"
#include "probe.h"

namespace qad::tool {

class InputDatabase {
 public:
  // Throws ToolError(kExitInput) naming the path: cannot open, empty, not a
  // database, truncated, no records.
  InputDatabase(const host::FilterLibrary& filter, const std::string& path, ValueMode values);

  const std::string& path() const { return path_; }
  const host::ProbeResult& probe() const { return probe_; }
  host::Document& document() { return *document_; }

 private:
  std::string path_;
  host::BlockFilePtr file_;
  host::BlockFilePtr overlay_;
  host::ProbeResult probe_;
  std::unique_ptr<host::Document> document_;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_INPUT_DATABASE_H
