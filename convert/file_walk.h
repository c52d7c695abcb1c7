// The files below a directory, for find and batch.
#ifndef QAD_TOOL_FILE_WALK_H
#define QAD_TOOL_FILE_WALK_H

#include <string>
#include <vector>

namespace qad::tool {

struct WalkedFiles {
  std::vector<std::string> files;        // regular files, sorted by path
  std::vector<std::string> not_regular;  // FIFOs, devices, sockets, broken links: passed over
};

// Every file under dir, recursively, whatever its name. Directories that
// cannot be read are passed over; symbolic links to directories are not
// followed. Throws InputError when dir itself is not a readable
// directory.
WalkedFiles files_under(const std::string& dir);

bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);

}  // namespace qad::tool

#endif  // QAD_TOOL_FILE_WALK_H
