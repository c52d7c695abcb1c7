#include "stream_copy.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qad::tool {
namespace {

constexpr size_t kChunk = 1 << 20;
constexpr uint64_t kMostKeptFree = uint64_t{1} << 30;
constexpr uint64_t kShareKeptFree = 20;  // one part in this many

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Whether bytes more fit on fd's disk with keep_free left; yes when the disk
// cannot tell.
bool has_room(int fd, uint64_t bytes, uint64_t keep_free) {
  if (keep_free == 0) return true;
  struct statvfs disk {};
  if (fstatvfs(fd, &disk) != 0 || disk.f_frsize == 0) return true;
  const uint64_t free = uint64_t{disk.f_bavail} * disk.f_frsize;
  return free >= keep_free && free - keep_free >= bytes;
}

}  // namespace

uint64_t room_to_keep(uint64_t total) { return std::min(total / kShareKeptFree, kMostKeptFree); }

StreamCopy copy_stream(int in, int out, const CopyLimits& limits) {
  std::vector<char> buffer(kChunk);
  StreamCopy copy;
  bool looked = limits.first_look == 0 || !limits.wanted;
  // Writes size bytes from data on; false, with copy telling why, when it stops.
  const auto put = [&](const char* data, uint64_t size) {
    if (!has_room(out, size, limits.keep_free)) {
      copy.outcome = StreamCopy::Outcome::NoRoom;
      return false;
    }
    if (!write_all(out, data, size)) {
      copy.outcome = StreamCopy::Outcome::WriteFailed;
      copy.errno_value = errno;
      return false;
    }
    copy.bytes += size;
    return true;
  };
  for (;;) {
    // One byte more than the bound leaves tells a stream that goes on past it.
    const uint64_t left = limits.most - copy.bytes;
    const size_t wanted = left < buffer.size() ? static_cast<size_t>(left) + 1 : buffer.size();
    const ssize_t n = read(in, buffer.data(), wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {StreamCopy::Outcome::ReadFailed, copy.bytes, errno};
    if (n == 0) return copy;
    const auto got = static_cast<uint64_t>(n);
    if (got > left) return {StreamCopy::Outcome::TooLong, copy.bytes, 0};
    uint64_t done = 0;
    // The stream goes on past the first look: it is taken on exactly its bytes.
    if (!looked && copy.bytes + got > limits.first_look) {
      done = limits.first_look - copy.bytes;
      if (!put(buffer.data(), done)) return copy;
      if (!limits.wanted(out)) return {StreamCopy::Outcome::NotWanted, copy.bytes, 0};
      looked = true;
    }
    if (!put(buffer.data() + done, got - done)) return copy;
  }
}

StreamCopy copy_stream(int in, int out, uint64_t most) {
  CopyLimits limits;
  limits.most = most;
  return copy_stream(in, out, limits);
}

}  // namespace qad::tool
