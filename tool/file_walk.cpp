/*
 * Lists the regular files below a directory in a stable order.
 */
#include "file_walk.h"

#include <algorithm>
#include <filesystem>

#include "tool_error.h"

namespace qad::tool {

namespace fs = std::filesystem;

// The error_code form makes a failed lookup answer false instead of throwing.
bool is_directory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::vector<std::string> files_under(const std::string& dir) {
  std::error_code error;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
  if (error) throw ToolError(kExitInput, dir + ": cannot read the directory: " + error.message());
  std::vector<std::string> files;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // Kept apart from the walk's own error, so one entry whose status fails is skipped without
    // ending the walk.
    std::error_code status_error;
    if (it->is_regular_file(status_error)) files.push_back(it->path().string());
  }
  // Directory iteration order is unspecified.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qad::tool
