// The regular files below a directory, for find and batch.
#ifndef QAD_TOOL_FILE_WALK_H
#define QAD_TOOL_FILE_WALK_H

#include <string>
#include <vector>

namespace qad::tool {

// Every regular file under dir, recursively, whatever its name, sorted by
// path. Directories that cannot be read are passed over; symbolic links to
// directories are not followed. Throws ToolError(kExitInput) when dir itself
// is not a readable directory.
std::vector<std::string> files_under(const std::string& dir);

bool is_directory(const std::string& path);

}  // namespace qad::tool

#endif  // QAD_TOOL_FILE_WALK_H
