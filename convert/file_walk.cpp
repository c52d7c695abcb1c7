/*
 * Walks a directory tree and separates regular files from other entries that are not directories;
 * the two path tests beside it answer false, rather than throw, when a path cannot be examined.
 */
#include "file_walk.h"

#include <algorithm>
#include <filesystem>

#include "tool_error.h"

namespace qad::tool {

namespace fs = std::filesystem;

bool is_directory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool is_regular_file(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

WalkedFiles files_under(const std::string& dir) {
  std::error_code error;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
  if (error) throw InputError(dir + ": cannot read the directory: " + error.message());
  WalkedFiles walked;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // Kept apart from error, which belongs to the steps of the walk: a link whose target is gone
    // fails both tests below and so lands in not_regular.
    std::error_code status_error;
    // A FIFO would block the walk on its first read; it and any other
    // special file is no database.
    if (it->is_regular_file(status_error))
      walked.files.push_back(it->path().string());
    else if (!it->is_directory(status_error))
      walked.not_regular.push_back(it->path().string());
  }
  // A directory yields its entries in no specified order, so sorting is what makes the result
  // repeatable.
  std::sort(walked.files.begin(), walked.files.end());
  std::sort(walked.not_regular.begin(), walked.not_regular.end());
  return walked;
}

}  // namespace qad::tool
