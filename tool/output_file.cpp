#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tool_error.h"

namespace qad::tool {
namespace {

namespace fs = std::filesystem;

constexpr char kTempSuffix[] = ".partXXXXXX";
constexpr size_t kTempSuffixLength = sizeof kTempSuffix - 1;
// SQLite keeps its rollback journal beside the database while it writes.
constexpr char kJournalSuffix[] = "-journal";
// What a newly created file gets before the umask, as with fopen.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kAnyWriteBit = 0222;
// Links followed before giving up, as the system does.
constexpr int kMaxLinks = 40;
constexpr size_t kCopyChunk = 64 * 1024;

std::string system_message(const std::string& what, const std::string& path) {
  return path + ": " + what + ": " + std::strerror(errno);
}

// Temporary files still being written. Creating one and listing it is one
// step under the mutex, and the interrupt thread takes the mutex before it
// removes them, so no interrupt can fall between the two.
struct LiveFiles {
  std::mutex mutex;
  std::set<std::string> paths;
};

LiveFiles& live_files() {
  static LiveFiles files;
  return files;
}

[[noreturn]] void remove_live_files_and_die(int signal_number) {
  LiveFiles& files = live_files();
  files.mutex.lock();  // held to the end: nothing new is created
  for (const std::string& path : files.paths) {
    ::unlink(path.c_str());
    ::unlink((path + kJournalSuffix).c_str());
  }
  std::signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  std::raise(signal_number);
  std::_Exit(128 + signal_number);
}

void wait_for_interrupt(sigset_t signals) {
  int signal_number = 0;
  while (sigwait(&signals, &signal_number) != 0) {
  }
  remove_live_files_and_die(signal_number);
}

// Where the system keeps the open files of a process: a link through it
// (/dev/stdout, /dev/fd/1) names an open file, not a path to replace.
constexpr char kOpenFilesRoot[] = "/proc/";

// Follows symbolic links to the path of the file they name (which need not
// exist yet); a relative link is read from the directory holding it. A chain
// of links through the open files of the process gives the path as given,
// to be written in place.
std::string follow_links(const std::string& path, bool& open_file) {
  fs::path current = path;
  open_file = false;
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error))) return current.string();
    const fs::path next = fs::read_symlink(current, error);
    if (error) return current.string();
    current = next.is_absolute() ? next : current.parent_path() / next;
    if (current.string().rfind(kOpenFilesRoot, 0) == 0) {
      open_file = true;
      return path;
    }
  }
  throw OutputError(path + ": cannot write the output: too many levels of links");
}

mode_t mode_for_new_file() {
  const mode_t mask = umask(0);
  umask(mask);
  return kNewFileMode & ~mask;
}

// name.partXXXXXX, the name cut so that the whole stays a valid file name.
std::string temp_template(const std::string& directory, const std::string& base) {
  const std::string name = base.substr(0, NAME_MAX - kTempSuffixLength) + kTempSuffix;
  return (fs::path(directory.empty() ? "." : directory) / name).string();
}

// Forces what the system holds of path (a file, or a directory's entries)
// to the disk.
void sync_path(const std::string& path, int flags, const std::string& target) {
  const int fd = ::open(path.c_str(), O_RDONLY | flags);
  if (fd < 0 || ::fsync(fd) != 0) {
    const std::string message = system_message("cannot flush the output to disk", target);
    if (fd >= 0) ::close(fd);
    throw OutputError(message);
  }
  ::close(fd);
}

void close_checked(std::ofstream& stream, const std::string& target) {
  errno = 0;
  stream.close();
  if (stream) return;
  const std::string reason = errno ? std::string(": ") + std::strerror(errno) : std::string();
  throw OutputError(target + ": writing the output failed" + reason);
}

void copy_into(const std::string& from, std::ostream& out) {
  std::ifstream in(from, std::ios::binary);
  std::vector<char> chunk(kCopyChunk);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
    out.write(chunk.data(), in.gcount());
}

}  // namespace

bool is_standard_output(const std::string& path) { return path.empty() || path == "-"; }

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

void refuse_writing_over(const std::string& output, const std::string& input,
                         const std::optional<FileIdentity>& input_identity) {
  if (input_identity && identity_of(output) == input_identity)
    throw OutputError(output + ": is the input " + input +
                      " itself; nothing was written: choose another output");
}

void hold_interrupts_for_cleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current {};
      // A signal the caller chose to ignore stays ignored.
      if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
        sigaddset(&signals, signal_number);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(wait_for_interrupt, signals).detach();
  });
}

OutputFile::OutputFile(const std::string& target, const std::string& input) : target_(target) {
  bool open_file = false;
  resolved_ = follow_links(target, open_file);
  in_place_ = open_file;
  hold_interrupts_for_cleanup();
  refuse_writing_over(target, input, identity_of(input));
  if (in_place_) return;
  struct stat st {};
  if (::stat(resolved_.c_str(), &st) != 0) {
    if (errno != ENOENT) throw OutputError(system_message("cannot write", target));
    mode_ = mode_for_new_file();
  } else if (S_ISDIR(st.st_mode)) {
    throw OutputError(target + ": cannot write the output: is a directory");
  } else if (!S_ISREG(st.st_mode)) {
    in_place_ = true;
    return;
  } else if (::access(resolved_.c_str(), W_OK) != 0 || (st.st_mode & kAnyWriteBit) == 0) {
    // A file marked read-only is kept even for a user who could replace it.
    throw OutputError(target + ": not replaced: the file is not writable (change its mode first)");
  } else {
    mode_ = st.st_mode & kPermissionBits;
  }
  const fs::path resolved(resolved_);
  create_temp(resolved.parent_path().string(), resolved.filename().string());
}

void OutputFile::create_temp(const std::string& directory, const std::string& base) {
  std::string name = temp_template(directory, base);
  LiveFiles& files = live_files();
  std::lock_guard lock(files.mutex);
  const int fd = mkstemp(name.data());
  if (fd < 0) throw OutputError(system_message("cannot create the output", target_));
  files.paths.insert(name);
  temp_path_ = name;
  const bool moded = ::fchmod(fd, mode_) == 0;
  ::close(fd);
  if (!moded) throw OutputError(system_message("cannot create the output", target_));
}

OutputFile::~OutputFile() {
  if (temp_path_.empty()) return;
  LiveFiles& files = live_files();
  std::lock_guard lock(files.mutex);
  files.paths.erase(temp_path_);
  if (committed_ && !in_place_) return;
  if (stream_.is_open()) stream_.close();
  ::unlink(temp_path_.c_str());
}

const std::string& OutputFile::temp_path() {
  if (temp_path_.empty()) {
    mode_ = S_IRUSR | S_IWUSR;
    create_temp(fs::temp_directory_path().string(), "qad-output");
  }
  return temp_path_;
}

std::ostream& OutputFile::stream() {
  if (!stream_.is_open()) {
    stream_.open(in_place_ ? resolved_ : temp_path_, std::ios::binary | std::ios::trunc);
    if (!stream_) throw OutputError(system_message("cannot write the output", target_));
  }
  return stream_;
}

void OutputFile::commit() {
  if (in_place_)
    commit_in_place();
  else
    commit_replacing();
  committed_ = true;
}

void OutputFile::commit_in_place() {
  if (!temp_path_.empty()) copy_into(temp_path_, stream());
  if (!stream_.is_open()) stream();
  close_checked(stream_, target_);
}

void OutputFile::commit_replacing() {
  if (stream_.is_open()) close_checked(stream_, target_);
  // Data first, then the name: after a crash the target is the old file or
  // the whole new one.
  sync_path(temp_path_, 0, target_);
  {
    LiveFiles& files = live_files();
    std::lock_guard lock(files.mutex);
    if (std::rename(temp_path_.c_str(), resolved_.c_str()) != 0)
      throw OutputError(system_message("cannot put the output in place", target_));
    files.paths.erase(temp_path_);
  }
  const std::string directory = fs::path(resolved_).parent_path().string();
  sync_path(directory.empty() ? "." : directory, O_DIRECTORY, target_);
}

}  // namespace qad::tool
