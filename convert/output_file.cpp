#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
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
// The name of a temporary file in the temporary directory, on a file system
// that cannot make a file without a name: it is unlinked at once.
constexpr char kUnnamedTempBase[] = "qad-output";
constexpr mode_t kPrivateFileMode = S_IRUSR | S_IWUSR;
// What a newly created file gets before the umask, as with fopen.
constexpr mode_t kNewFileMode = 0666;
// What a replaced file keeps of its mode, as cp gives a copy: read, write
// and execute, but not setuid, setgid or sticky, which would then hold for
// the one who runs qad.
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;
constexpr mode_t kAnyWriteBit = 0222;
// Links followed before giving up, as the system does.
constexpr int kMaxLinks = 40;
constexpr size_t kCopyChunk = 64 * 1024;
// Bytes held before they go to the system where writes need not keep to
// blocks: the writers hand over pieces of about this size already, and
// larger ones go straight through.
constexpr size_t kHeldBytes = 64 * 1024;
// The write-back of each piece this long is started as soon as it is
// written: long enough for the disk to take it in large writes, short
// enough that little is left for the flush at the end.
constexpr uint64_t kWriteBackStep = 8 * 1024 * 1024;
// A file's room is asked for this far ahead of its writes, once it has
// grown past a block: the file system then lays out its blocks a few times
// a file instead of for each page written, which takes about a third of
// the time a large output spends in write(2).
constexpr uint64_t kRoomAhead = 16 * 1024 * 1024;
constexpr char kStandardInputName[] = "standard input";
constexpr char kStandardOutputName[] = "standard output";

std::string system_message(const std::string& what, const std::string& path) {
  return path + ": " + what + ": " + std::strerror(errno);
}

// Temporary files still being written. Creating one and listing it is one
// step under the mutex, and the interrupt thread takes the mutex before it
// removes them, so no interrupt can fall between the two.
struct LiveFiles {
  std::mutex mutex;
  std::set<std::string> paths;  // those with a name, to be removed
  size_t open = 0;              // those open, with a name or without
  // What SIGPIPE did before the first of them was opened.
  struct sigaction pipe_before {};
};

LiveFiles& live_files() {
  static LiveFiles files;
  return files;
}

// Under the mutex. While any temporary file is open, SIGPIPE is ignored: a
// pipe or FIFO whose reader went away then fails the write (EPIPE), and the
// temporary file is removed as after any failed write, where the signal
// would have ended the process with the file left behind.
void count_open_file(LiveFiles& files) {
  if (files.open++ == 0) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &files.pipe_before);
  }
}

void count_closed_file(LiveFiles& files) {
  if (--files.open == 0) sigaction(SIGPIPE, &files.pipe_before, nullptr);
}

[[noreturn]] void remove_live_files_and_die(int signal_number) {
  LiveFiles& files = live_files();
  files.mutex.lock();  // held to the end: nothing new is created
  for (const std::string& path : files.paths) ::unlink(path.c_str());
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

// Forces a directory's entries to the disk.
void sync_directory(const std::string& path, const std::string& target) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const std::string message = system_message("cannot flush the output to disk", target);
    if (fd >= 0) ::close(fd);
    throw OutputError(message);
  }
  ::close(fd);
}

std::string failed_write(const std::string& target) {
  return target + ": writing the output failed" +
         (errno ? std::string(": ") + std::strerror(errno) : std::string());
}

// A stream that failed before made no calls since: errno is its reason.
void close_checked(std::ofstream& stream, const std::string& target) {
  if (stream) errno = 0;
  stream.close();
  if (!stream) throw OutputError(failed_write(target));
}

// The whole of the file open as from, from its start; throws OutputError at
// the first read or write that fails, saying why.
void copy_into(int from, std::ostream& out, const std::string& target) {
  std::vector<char> chunk(kCopyChunk);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(from, chunk.data(), chunk.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw OutputError(system_message("cannot read the output back", target));
    if (got == 0) return;
    errno = 0;
    if (!out.write(chunk.data(), got)) throw OutputError(failed_write(target));
    offset += got;
  }
}

// Whether path still names the file open as fd: a temporary file's
// directory may be open to others, who could have put another file there.
bool names_open_file(const std::string& path, int fd) {
  struct stat named {
  }, open{};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// A file without a name in directory, or, where the file system cannot make
// one, a file unlinked as soon as it is made; -1 with errno.
int unnamed_file(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFileMode);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = temp_template(directory, kUnnamedTempBase);
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

// The file behind a name when writing over it would destroy it: a regular
// file or a block device, links followed. A standard stream is its
// descriptor.
std::optional<FileIdentity> destroyable_file(const std::string& name, bool standard, int fd) {
  struct stat st {};
  const int found = standard ? ::fstat(fd, &st) : ::stat(name.c_str(), &st);
  if (found != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// Where an output that does not exist yet will be made: links followed,
// the directories made canonical.
std::string path_to_make(const std::string& target) {
  bool open_file = false;
  const std::string resolved = follow_links(target, open_file);
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(resolved, error), error);
  return error ? resolved : canonical.string();
}

// Where writes to fd may keep to whole blocks: the offset of its next
// byte, for a regular file whose writes go where they are asked to.
std::optional<uint64_t> block_start_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND)) return std::nullopt;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return static_cast<uint64_t>(at);
}

}  // namespace

FileBuffer::FileBuffer(int fd, bool write_back)
    : fd_(fd), write_back_(write_back), blocks_from_(block_start_of(fd)) {
  held_.resize(blocks_from_ ? kWriteBlock : kHeldBytes);
  hold_anew();
}

FileBuffer::~FileBuffer() {
  if (fd_ < 0) return;
  give_back_unused_room();
  ::close(fd_);
}

bool FileBuffer::close() {
  if (fd_ < 0) return !failed_;
  const bool written = write_held();
  give_back_unused_room();
  const int fd = fd_;
  fd_ = -1;
  const bool closed = ::close(fd) == 0;
  return written && closed;
}

void FileBuffer::hold_anew() {
  size_t room = held_.size();
  if (blocks_from_) room = kWriteBlock - (*blocks_from_ + written_) % kWriteBlock;
  setp(held_.data(), held_.data() + room);
}

FileBuffer::int_type FileBuffer::overflow(int_type c) {
  if (!write_held()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FileBuffer::xsputn(const char* bytes, std::streamsize count) {
  const auto size = static_cast<size_t>(count);
  const auto room = static_cast<size_t>(epptr() - pptr());
  if (size <= room) {
    std::memcpy(pptr(), bytes, size);
    pbump(static_cast<int>(size));
    return count;
  }
  if (!blocks_from_) {
    if (!write_held()) return 0;
    if (size < held_.size()) {
      std::memcpy(pptr(), bytes, size);
      pbump(static_cast<int>(size));
      return count;
    }
    return write_held_and(bytes, size) ? count : 0;
  }
  // What is held, the bytes up to the next block's start and every whole
  // block after it go in one write; what is left of the last block is held.
  const size_t written = room + (size - room) / kWriteBlock * kWriteBlock;
  if (!write_held_and(bytes, written)) return 0;
  const size_t left = size - written;
  std::memcpy(pptr(), bytes + written, left);
  pbump(static_cast<int>(left));
  return count;
}

int FileBuffer::sync() { return write_held() ? 0 : -1; }

bool FileBuffer::write_held() { return write_held_and(nullptr, 0); }

bool FileBuffer::write_held_and(const char* bytes, size_t count) {
  if (failed_ || fd_ < 0) return false;
  iovec parts[2] = {{pbase(), static_cast<size_t>(pptr() - pbase())},
                    {const_cast<char*>(bytes), count}};
  make_room_for(parts[0].iov_len + parts[1].iov_len);
  iovec* part = parts;
  int left = 2;
  while (left > 0) {
    if (part->iov_len == 0) {
      ++part;
      --left;
      continue;
    }
    const ssize_t n = ::writev(fd_, part, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    written_ += static_cast<uint64_t>(n);
    for (auto done = static_cast<size_t>(n); done > 0;) {
      const size_t step = std::min(done, part->iov_len);
      part->iov_base = static_cast<char*>(part->iov_base) + step;
      part->iov_len -= step;
      done -= step;
      if (part->iov_len == 0 && left > 1) {
        ++part;
        --left;
      }
    }
  }
  hold_anew();
  if (write_back_ && written_ - written_back_ >= kWriteBackStep) start_write_back();
  return true;
}

StandardOutput::StandardOutput() {
  if (!block_start_of(STDOUT_FILENO)) return;
  // A descriptor of its own on the same open file: the shell's offset moves
  // on with what is written.
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  std::cout.flush();
  buffer_ = std::make_unique<FileBuffer>(fd, false);
  own_.rdbuf(buffer_.get());
}

StandardOutput::~StandardOutput() {
  if (!buffer_) return;
  own_.rdbuf(nullptr);
  buffer_->close();
}

// Only a request, and only past the file's end (its size stays): a file
// system that cannot lay out room ahead, or has none left, takes the writes
// as they come, and a write that does not fit still fails as it would.
void FileBuffer::make_room_for(size_t count) {
  if (!blocks_from_ || !reserving_ || written_ < kWriteBlock) return;
  const uint64_t end = *blocks_from_ + written_ + count;
  if (end <= reserved_to_) return;
  const uint64_t from = std::max(reserved_to_, *blocks_from_ + written_);
  const int saved = errno;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(end + kRoomAhead - from)) == 0)
    reserved_to_ = end + kRoomAhead;
  else
    reserving_ = false;
  errno = saved;
}

// The room laid out past the last byte written goes back to the file
// system. Cutting the file at its own size changes neither its size nor a
// byte of it; a file that ends past what was written here holds another
// writer's bytes, and keeps what room it has.
void FileBuffer::give_back_unused_room() {
  if (reserved_to_ == 0) return;
  const int saved = errno;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) == *blocks_from_ + written_ &&
      static_cast<uint64_t>(st.st_size) < reserved_to_)
    (void)::ftruncate(fd_, st.st_size);
  reserved_to_ = 0;
  errno = saved;
}

// Only a request: whatever it fails at, the flush at the end does again and
// reports.
void FileBuffer::start_write_back() {
  const int saved = errno;
  ::sync_file_range(fd_, static_cast<off_t>(written_back_),
                    static_cast<off_t>(written_ - written_back_), SYNC_FILE_RANGE_WRITE);
  written_back_ = written_;
  errno = saved;
}

bool is_standard_output(const std::string& path) { return path.empty() || path == "-"; }

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

void FilePlan::add_input(const std::string& name) {
  const bool standard = name == "-";
  if (const std::optional<FileIdentity> file = destroyable_file(name, standard, STDIN_FILENO))
    inputs_.emplace(*file, standard ? kStandardInputName : name);
}

void FilePlan::add_output(const std::string& target, const std::string& option) {
  const bool standard = is_standard_output(target);
  const std::string shown = standard ? kStandardOutputName : target;
  const std::string named_by = standard ? kStandardOutputName : option;
  const auto refuse_second = [&](const std::string& first) {
    throw OutputError(shown + ": named by both " + first + " and " + named_by +
                      "; nothing was written: give each output its own file");
  };
  if (const std::optional<FileIdentity> file = destroyable_file(target, standard, STDOUT_FILENO)) {
    refuse_input(*file, shown);
    if (const auto first = outputs_.find(*file); first != outputs_.end())
      refuse_second(first->second);
    outputs_.emplace(*file, named_by);
    return;
  }
  std::error_code error;
  // Standard output, a FIFO, a device or a directory: written in place or
  // refused when opened.
  if (standard || fs::exists(target, error) || error) return;
  const std::string path = path_to_make(target);
  if (const auto first = outputs_to_make_.find(path); first != outputs_to_make_.end())
    refuse_second(first->second);
  outputs_to_make_.emplace(path, named_by);
}

void FilePlan::refuse_input(const std::string& target) const {
  if (const std::optional<FileIdentity> file = destroyable_file(target, false, -1))
    refuse_input(*file, target);
}

void FilePlan::refuse_input(const FileIdentity& file, const std::string& what) const {
  const auto input = inputs_.find(file);
  if (input == inputs_.end()) return;
  if (what == kStandardOutputName)
    throw OutputError("standard output is the input " + input->second +
                      " itself; nothing was written: send standard output elsewhere");
  throw OutputError(what + ": is the input " + input->second +
                    " itself; nothing was written: choose another output");
}

bool FilePlan::writes_to(const std::string& path) const {
  if (outputs_.empty()) return false;
  const std::optional<FileIdentity> file = destroyable_file(path, false, -1);
  return file && outputs_.count(*file) != 0;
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

OutputFile::OutputFile(const std::string& target, const FilePlan& plan) : target_(target) {
  bool open_file = false;
  resolved_ = follow_links(target, open_file);
  in_place_ = open_file;
  plan.refuse_input(target);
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
  create_named_temp(resolved.parent_path().string(), resolved.filename().string());
}

// Made, listed and given its mode before the constructor returns: a
// failure past the making removes it here, as no destructor will.
void OutputFile::create_named_temp(const std::string& directory, const std::string& base) {
  std::string name = temp_template(directory, base);
  LiveFiles& files = live_files();
  std::lock_guard lock(files.mutex);
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw OutputError(system_message("cannot create the output", target_));
  if (::fchmod(fd, mode_) != 0) {
    const std::string message = system_message("cannot create the output", target_);
    ::unlink(name.c_str());
    ::close(fd);
    throw OutputError(message);
  }
  files.paths.insert(name);
  count_open_file(files);
  temp_path_ = name;
  temp_fd_ = fd;
}

void OutputFile::create_unnamed_temp() {
  const std::string directory = fs::temp_directory_path().string();
  LiveFiles& files = live_files();
  std::lock_guard lock(files.mutex);
  const int fd = unnamed_file(directory);
  if (fd < 0)
    throw OutputError(system_message("cannot make a temporary file in " + directory, target_));
  count_open_file(files);
  temp_fd_ = fd;
}

// The stream is closed first: its last bytes may go to a pipe whose reader
// is gone, which must fail while the temporary file still holds SIGPIPE off.
OutputFile::~OutputFile() {
  if (place_stream_.is_open()) place_stream_.close();
  temp_stream_.rdbuf(nullptr);
  temp_buffer_.reset();
  if (temp_fd_ < 0) return;
  LiveFiles& files = live_files();
  std::lock_guard lock(files.mutex);
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    files.paths.erase(temp_path_);
  }
  ::close(temp_fd_);
  count_closed_file(files);
}

int OutputFile::temp_file() {
  if (temp_fd_ < 0) create_unnamed_temp();
  return temp_fd_;
}

std::ostream& OutputFile::stream() {
  if (in_place_) {
    if (!place_stream_.is_open()) {
      place_stream_.open(resolved_, std::ios::binary | std::ios::trunc);
      if (!place_stream_) throw OutputError(system_message("cannot write the output", target_));
    }
    return place_stream_;
  }
  if (!temp_buffer_) {
    // A descriptor of its own, which the stream closes.
    const int fd = ::fcntl(temp_fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw OutputError(system_message("cannot write the output", target_));
    temp_buffer_ = std::make_unique<FileBuffer>(fd, true);
    temp_stream_.rdbuf(temp_buffer_.get());
  }
  return temp_stream_;
}

void OutputFile::commit() {
  if (in_place_)
    commit_in_place();
  else
    commit_replacing();
}

void OutputFile::close_temp_stream() {
  if (!temp_buffer_) return;
  if (temp_stream_) errno = 0;
  const bool written = temp_stream_.flush() && temp_buffer_->close();
  temp_stream_.rdbuf(nullptr);
  temp_buffer_.reset();
  if (!written) throw OutputError(failed_write(target_));
}

void OutputFile::commit_in_place() {
  stream();
  if (temp_fd_ >= 0) copy_into(temp_fd_, place_stream_, target_);
  close_checked(place_stream_, target_);
}

void OutputFile::commit_replacing() {
  close_temp_stream();
  // Data first, then the name: after a crash the target is the old file or
  // the whole new one.
  if (::fsync(temp_fd_) != 0)
    throw OutputError(system_message("cannot flush the output to disk", target_));
  {
    LiveFiles& files = live_files();
    std::lock_guard lock(files.mutex);
    if (!names_open_file(temp_path_, temp_fd_)) {
      // Not ours to remove either.
      files.paths.erase(temp_path_);
      temp_path_.clear();
      throw OutputError(target_ +
                        ": not replaced: its temporary file was swapped for another while it "
                        "was written; see who else may write to its directory");
    }
    if (std::rename(temp_path_.c_str(), resolved_.c_str()) != 0)
      throw OutputError(system_message("cannot put the output in place", target_));
    files.paths.erase(temp_path_);
    temp_path_.clear();
  }
  const std::string directory = fs::path(resolved_).parent_path().string();
  sync_directory(directory.empty() ? "." : directory, target_);
}

}  // namespace qad::tool
