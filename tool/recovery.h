// What qad recover reads from a damaged file: the structure the filter is
// shown (the file's own blocks, another copy's, or one made from the record
// blocks) and every plausible record block, found by the chain where it
// holds and by the scan of the rest (see host/file_layout.h).
#ifndef QAD_TOOL_RECOVERY_H
#define QAD_TOOL_RECOVERY_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "file_layout.h"

namespace qad::tool {

struct RecoveryPlan {
  // Laid out from the chain start: version, names, descriptor and settings
  // blocks, one record block (the filter opens only a database with one) and
  // the end of the chain. The filter reads it followed by the whole file.
  std::vector<uint8_t> head;
  std::vector<uint32_t> records;  // record blocks in the file, in file order
  uint64_t from_chain = 0;        // of them, those the chain reaches
  uint64_t from_scan = 0;         // and those the scan found
  std::string structure_from;     // where the fields, names and settings come from
  // Byte ranges from the chain start on that held nothing readable.
  std::vector<std::pair<uint32_t, uint32_t>> unreadable;
  host::FileLayout layout;
};

// Throws ToolError(kExitInput) when the file cannot be read, like is not a
// whole database, or no record can be found.
RecoveryPlan plan_recovery(const std::string& path, const std::string& like);

}  // namespace qad::tool

#endif  // QAD_TOOL_RECOVERY_H
