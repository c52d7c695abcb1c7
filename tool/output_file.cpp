#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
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

// Temporary files still being written, so that an interrupt removes them:
// the handler may only read atomics and call unlink.
constexpr size_t kMaxLiveFiles = 1024;
std::array<std::atomic<const char*>, kMaxLiveFiles> live_files{};

void remove_live_files_and_die(int signal_number) {
  for (auto& slot : live_files)
    if (const char* path = slot.load()) ::unlink(path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void install_interrupt_cleanup() {
  static const bool installed = [] {
    // A signal the caller chose to ignore stays ignored.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
      if (std::signal(signal_number, remove_live_files_and_die) == SIG_IGN)
        std::signal(signal_number, SIG_IGN);
    return true;
  }();
  (void)installed;
}

void track(const char* path) {
  for (auto& slot : live_files) {
    const char* expected = nullptr;
    if (slot.compare_exchange_strong(expected, path)) return;
  }
}

void untrack(const char* path) {
  for (auto& slot : live_files) {
    const char* expected = path;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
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
  install_interrupt_cleanup();
  track(temp_path_.c_str());
}

OutputFile::~OutputFile() {
  untrack(temp_path_.c_str());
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
