// A stream is copied up to a bound: a database holds at most 4 GiB, and a
// device or an endless standard input would otherwise fill the disk. The
// bound is a parameter, so a small one shows the stop without gigabytes.
#include "stream_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace qad::tool::testing {
namespace {

using Outcome = StreamCopy::Outcome;

constexpr uint64_t kMiB = 1 << 20;
// What a feeder writes at a time, and how many times.
constexpr size_t kPiece = 7, kPieces = 3000;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// An unnamed file in memory, holding bytes, read from its start.
int memory_file(const std::string& bytes) {
  const int fd = memfd_create("stream_copy_test", 0);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string contents(int fd) {
  std::string bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return {};
  return bytes;
}

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  return bytes;
}

TEST(StreamCopy, CopiesWhatEndsWithinTheBoundAndStopsWhatGoesPastIt) {
  struct Case {
    size_t size;
    uint64_t most;
    Outcome outcome;
  };
  // Around the bound, and around the size of one read.
  const Case cases[] = {
      {0, 10, Outcome::Copied},
      {1000, 1000, Outcome::Copied},
      {1000, 999, Outcome::TooLong},
      {1000, 0, Outcome::TooLong},
      {3 * kMiB, 3 * kMiB, Outcome::Copied},
      {3 * kMiB, 3 * kMiB - 1, Outcome::TooLong},
      {kMiB + 1, kMiB, Outcome::TooLong},
  };
  for (const Case& c : cases) {
    const std::string bytes = pattern(c.size);
    const Descriptor in(memory_file(bytes)), out(memory_file(""));
    const StreamCopy copy = copy_stream(in.get(), out.get(), c.most);
    EXPECT_EQ(copy.outcome, c.outcome) << c.size << " bytes, bound " << c.most;
    const std::string copied = contents(out.get());
    EXPECT_EQ(copied.size(), copy.bytes);
    if (c.outcome == Outcome::Copied)
      EXPECT_EQ(copied, bytes);
    else
      EXPECT_LE(copy.bytes, c.most);
    EXPECT_EQ(copied, bytes.substr(0, copied.size()));
  }
}

TEST(StreamCopy, StopsAnEndlessDeviceAtTheBound) {
  const Descriptor in(open("/dev/zero", O_RDONLY)), out(memory_file(""));
  const uint64_t most = 5 * kMiB + 3;
  const StreamCopy copy = copy_stream(in.get(), out.get(), most);
  EXPECT_EQ(copy.outcome, Outcome::TooLong);
  EXPECT_LE(copy.bytes, most);
  EXPECT_EQ(contents(out.get()).size(), copy.bytes);
}

// A pipe hands its bytes over in the pieces they were written in: the
// bound is met exactly, then one byte more goes past it.
TEST(StreamCopy, APipeFedInPiecesIsCopiedUpToTheBound) {
  for (const size_t extra : {size_t{0}, size_t{1}}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const Descriptor read_end(ends[0]), out(memory_file(""));
    const std::string bytes = pattern(kPiece * kPieces + extra);
    std::thread feeder([&bytes, fd = ends[1]] {
      for (size_t at = 0; at < bytes.size(); at += kPiece)
        if (write(fd, bytes.data() + at, std::min(kPiece, bytes.size() - at)) < 0) break;
      close(fd);
    });
    const StreamCopy copy = copy_stream(read_end.get(), out.get(), kPiece * kPieces);
    // The copy may stop before the feeder is done: it must not block on a
    // full pipe.
    char drain[4096];
    while (read(read_end.get(), drain, sizeof drain) > 0) {
    }
    feeder.join();
    EXPECT_EQ(copy.outcome, extra ? Outcome::TooLong : Outcome::Copied) << extra;
    EXPECT_EQ(contents(out.get()), bytes.substr(0, copy.bytes));
  }
}

TEST(StreamCopy, TellsAReadOrAWriteThatFails) {
  const Descriptor directory(open("/", O_RDONLY | O_DIRECTORY)), out(memory_file(""));
  const StreamCopy unread = copy_stream(directory.get(), out.get(), kMiB);
  EXPECT_EQ(unread.outcome, Outcome::ReadFailed);
  EXPECT_EQ(unread.errno_value, EISDIR);

  const Descriptor in(memory_file(pattern(1000))), full(open("/dev/full", O_WRONLY));
  const StreamCopy unwritten = copy_stream(in.get(), full.get(), kMiB);
  EXPECT_EQ(unwritten.outcome, Outcome::WriteFailed);
  EXPECT_EQ(unwritten.errno_value, ENOSPC);
}

// The first look is taken on exactly its bytes, and only when the stream
// goes on past them; what it does not want is not copied further.
TEST(StreamCopy, TheFirstLookStopsWhatItDoesNotWant) {
  struct Case {
    size_t size;
    bool wanted;
    Outcome outcome;
    bool asked;
  };
  const uint64_t look = 3 * kMiB + 5;
  const Case cases[] = {
      {kMiB, false, Outcome::Copied, false},
      {3 * kMiB + 5, false, Outcome::Copied, false},
      {3 * kMiB + 6, false, Outcome::NotWanted, true},
      {5 * kMiB, false, Outcome::NotWanted, true},
      {5 * kMiB, true, Outcome::Copied, true},
  };
  for (const Case& c : cases) {
    const std::string bytes = pattern(c.size);
    const Descriptor in(memory_file(bytes)), out(memory_file(""));
    CopyLimits limits;
    limits.most = 4 * c.size;
    limits.first_look = look;
    uint64_t seen = 0;
    bool asked = false;
    limits.wanted = [&](int fd) {
      asked = true;
      seen = contents(fd).size();
      return c.wanted;
    };
    const StreamCopy copy = copy_stream(in.get(), out.get(), limits);
    EXPECT_EQ(copy.outcome, c.outcome) << c.size;
    EXPECT_EQ(asked, c.asked) << c.size;
    if (asked) {
      EXPECT_EQ(seen, look) << c.size;
    }
    EXPECT_EQ(contents(out.get()), bytes.substr(0, copy.bytes)) << c.size;
    EXPECT_EQ(copy.bytes, c.outcome == Outcome::Copied ? c.size : look) << c.size;
  }
}

// The room kept free on the disk is never taken, however long the stream.
TEST(StreamCopy, LeavesTheRoomKeptFree) {
  const Descriptor in(open("/dev/zero", O_RDONLY)), out(memory_file(""));
  CopyLimits limits;
  limits.most = 5 * kMiB;
  limits.keep_free = UINT64_MAX / 2;
  const StreamCopy copy = copy_stream(in.get(), out.get(), limits);
  EXPECT_EQ(copy.outcome, Outcome::NoRoom);
  EXPECT_EQ(contents(out.get()).size(), 0u);
  EXPECT_EQ(room_to_keep(uint64_t{100} << 30), uint64_t{1} << 30);
  EXPECT_EQ(room_to_keep(uint64_t{10} << 30), (uint64_t{10} << 30) / 20);
}

}  // namespace
}  // namespace qad::tool::testing
