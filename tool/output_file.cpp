#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tool_error.h"

namespace qad::tool {
namespace {

constexpr char kTempSuffix[] = ".partXXXXXX";
// What a newly created file gets before the umask, as with fopen.
constexpr mode_t kNewFileMode = 0666;

std::string system_message(const std::string& what, const std::string& path) {
  return path + ": " + what + ": " + std::strerror(errno);
}

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& target) : target_(target) {
  std::vector<char> name(target.begin(), target.end());
  name.insert(name.end(), kTempSuffix, kTempSuffix + sizeof kTempSuffix);
  const int fd = mkstemp(name.data());
  if (fd < 0) throw ToolError(kExitOutput, system_message("cannot create the output", target));
  ::close(fd);
  temp_path_ = name.data();
}

OutputFile::~OutputFile() {
  if (committed_) return;
  if (stream_.is_open()) stream_.close();
  std::remove(temp_path_.c_str());
}

std::ostream& OutputFile::stream() {
  if (!stream_.is_open()) {
    stream_.open(temp_path_, std::ios::binary | std::ios::trunc);
    if (!stream_) throw ToolError(kExitOutput, system_message("cannot write the output", target_));
  }
  return stream_;
}

void OutputFile::commit() {
  if (stream_.is_open()) {
    stream_.close();
    if (!stream_) throw ToolError(kExitOutput, target_ + ": writing the output failed");
  }
  if (chmod(temp_path_.c_str(), kNewFileMode & ~current_umask()) != 0 ||
      std::rename(temp_path_.c_str(), target_.c_str()) != 0)
    throw ToolError(kExitOutput, system_message("cannot put the output in place", target_));
  committed_ = true;
}

}  // namespace qad::tool
