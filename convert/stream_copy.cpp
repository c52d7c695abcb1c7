#include "stream_copy.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qad::tool {
namespace {

constexpr size_t kChunk = 1 << 20;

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

}  // namespace

StreamCopy copy_stream(int in, int out, uint64_t most) {
  std::vector<char> buffer(kChunk);
  StreamCopy copy;
  for (;;) {
    // One byte more than the bound leaves tells a stream that goes on past it.
    const uint64_t left = most - copy.bytes;
    const size_t wanted = left < buffer.size() ? static_cast<size_t>(left) + 1 : buffer.size();
    const ssize_t n = read(in, buffer.data(), wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {StreamCopy::Outcome::ReadFailed, copy.bytes, errno};
    if (n == 0) return copy;
    const auto got = static_cast<uint64_t>(n);
    if (got > left) return {StreamCopy::Outcome::TooLong, copy.bytes, 0};
    if (!write_all(out, buffer.data(), got))
      return {StreamCopy::Outcome::WriteFailed, copy.bytes, errno};
    copy.bytes += got;
  }
}

}  // namespace qad::tool
