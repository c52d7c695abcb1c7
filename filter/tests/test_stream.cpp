// The buffered character stream: refills, seeks inside and outside the
// buffer, the end of the data, and opening by name.
#include <gtest/gtest.h>

#include <numeric>

#include "qad_proc.h"
#include "recorder.h"

namespace {

using qad::testhost::MemoryBlockFile;

// Adding i / 256 makes bytes 256 places apart differ, so a refill from the wrong place shows. By
// the product alone byte 2048 would be 0, just like byte 0; with the page number it is 8.
std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

// The file is declared before the stream pointer because the constructor body wraps an already
// built file. The destructor body runs before the members are destroyed, so the wrapper is
// released while the file still lives.
struct Stream {
  MemoryBlockFile file;
  CharFile *chars;
  explicit Stream(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
    chars = VwBlockToChar(file.block_file());
  }
  ~Stream() { VwCharToBlock(chars); }
  int take() { return ::take(chars); }
};

TEST(Stream, FirstTakeReadsFromZeroEvenWhenTheFileStandsElsewhere) {
  Stream s(counting_bytes(100));
  // The file is moved after wrapping, so the stream cannot rely on where it stands; the single
  // seek counted below brings it back before the first read.
  s.file.pos = 50;
  EXPECT_EQ(VwCharTell(s.chars), 0u);
  EXPECT_EQ(s.take(), s.file.data[0]);
  EXPECT_EQ(s.file.calls.seek, 1);
  EXPECT_EQ(VwCharTell(s.chars), 1u);
}

TEST(Stream, TakesEveryByteThenMinusOneForeverWithoutWrapping) {
  Stream s(counting_bytes(10));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(s.take(), s.file.data[i]);
  // Far more takes than the 16-bit counter holds.
  for (int i = 0; i < 70000; ++i) ASSERT_EQ(s.take(), -1) << i;
  // Takes past the end still advance the position, here to 70010, and the seek below has to find
  // its way back from there.
  EXPECT_EQ(VwCharTell(s.chars), 10u + 70000u);
  EXPECT_EQ(VwCharSeek(s.chars, 3, VW_SEEK_SET), 0);
  EXPECT_EQ(s.take(), s.file.data[3]);
}

TEST(Stream, RefillsEvery2048BytesAndFromTheRightPlace) {
  Stream s(counting_bytes(5000));
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(s.take(), s.file.data[i]);
  EXPECT_EQ(s.file.calls.read, 1);
  EXPECT_EQ(s.take(), s.file.data[2048]);
  EXPECT_EQ(s.file.calls.read, 2);
  EXPECT_EQ(VwCharTell(s.chars), 2049u);
}

TEST(Stream, ShortReadsStillDeliverEveryByte) {
  Stream s(counting_bytes(3000));
  // With at most 7 bytes per read, a short read must not be taken for the end of the data. 3000
  // bytes also run past one 2048-byte buffer.
  s.file.max_read = 7;
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(s.take(), s.file.data[i]) << i;
  EXPECT_EQ(s.take(), -1);
}

TEST(Stream, SeekInsideTheBufferCallsNothing) {
  Stream s(counting_bytes(5000));
  s.take();
  const int before = s.file.total_calls();
  // 0 and 2047 are the first and last buffered positions. Ending on 5 leaves the position at 6
  // after the take, and the relative seeks below build on that: 6 - 3 = 3.
  for (uint32_t target : {0u, 100u, 2047u, 5u}) {
    EXPECT_EQ(VwCharSeek(s.chars, static_cast<int32_t>(target), VW_SEEK_SET), 0);
    EXPECT_EQ(s.take(), s.file.data[target]);
  }
  EXPECT_EQ(VwCharSeek(s.chars, 0, VW_SEEK_CUR), 0);
  EXPECT_EQ(VwCharTell(s.chars), 6u);
  EXPECT_EQ(VwCharSeek(s.chars, -3, VW_SEEK_CUR), 0);
  EXPECT_EQ(s.take(), s.file.data[3]);
  EXPECT_EQ(s.file.total_calls(), before);
}

TEST(Stream, SeekToTheBufferEndDropsItAndSeeksTheFile) {
  Stream s(counting_bytes(5000));
  s.take();
  const int seeks = s.file.calls.seek;
  // 2048 is one past the last buffered byte, so it counts as outside although it directly follows
  // the buffer.
  EXPECT_EQ(VwCharSeek(s.chars, 2048, VW_SEEK_SET), 0);
  EXPECT_EQ(s.file.calls.seek, seeks + 1);
  EXPECT_EQ(VwCharTell(s.chars), 2048u);
  EXPECT_EQ(s.take(), s.file.data[2048]);
}

TEST(Stream, SeekFromTheEnd) {
  Stream s(counting_bytes(5000));
  EXPECT_EQ(VwCharSeek(s.chars, -10, VW_SEEK_END), 0);
  EXPECT_EQ(VwCharTell(s.chars), 4990u);
  EXPECT_EQ(s.take(), s.file.data[4990]);
  // Makes the next tell on the file fail. The seek from the end depends on it, and its failure
  // must leave the position at 4991, where the take above put it.
  s.file.fail_tell_at = s.file.calls.tell + 1;
  const uint32_t before = VwCharTell(s.chars);
  EXPECT_EQ(VwCharSeek(s.chars, 0, VW_SEEK_END), -1);
  EXPECT_EQ(VwCharTell(s.chars), before);
}

TEST(Stream, FailedSeekIsReportedAndAFailedReadIsRetried) {
  Stream s(counting_bytes(5000));
  s.file.fail_seek_at = 1;
  // Although this reports failure, the stream stays aimed at 3000: the takes below read from
  // there.
  EXPECT_EQ(VwCharSeek(s.chars, 3000, VW_SEEK_SET), -1);
  s.file.fail_read_at = 1;
  EXPECT_EQ(s.take(), -1);
  // The window has moved on by nothing; the next take reads again.
  EXPECT_EQ(s.take(), s.file.data[3000]);
}

TEST(Stream, TellAndSeekRoundTripThroughTheSaveData) {
  std::vector<uint8_t> bytes = counting_bytes(10000);
  MemoryBlockFile file(bytes);
  QadProc *proc = VwAllocProc();
  CharFile *chars;
  VwLocalUp(file.block_file(), &chars, proc);
  for (uint32_t start : {0u, 17u, 2047u, 2048u, 6000u}) {
    VwCharSeek(chars, static_cast<int32_t>(start), VW_SEEK_SET);
    EXPECT_EQ(VwStreamTell(chars, proc), 0);
    unsigned char saved[VW_SAVE_DATA_SIZE];
    // The order matters both ways: VwStreamTell notes the position in proc before it is copied
    // out, and the copy must be back in proc before VwStreamSeek uses it. The 3000 takes between
    // them outrun one buffer, so the way back is not just a move inside it.
    VwGetData(saved, proc);
    for (int i = 0; i < 3000; ++i) take(chars);
    VwSetData(saved, proc);
    EXPECT_EQ(VwStreamSeek(chars, proc), 0);
    EXPECT_EQ(take(chars), bytes[start]) << start;
  }
  BlockFile *back;
  VwLocalDown(chars, &back, 0);
  VwFreeProc(proc);
}

TEST(BlockWrappers, ReportFailuresAsMinusOne) {
  MemoryBlockFile file(counting_bytes(100));
  BlockFile *bf = file.block_file();
  uint8_t buffer[200];
  uint16_t count = 0;
  EXPECT_EQ(VwBlockRead(bf, buffer, 0x10000 + 40, &count), 0);  // size: low 16 bits
  EXPECT_EQ(count, 40);
  EXPECT_EQ(VwBlockTell(bf), 40);
  EXPECT_EQ(VwBlockSeek(bf, 90, VW_SEEK_SET), 0);
  EXPECT_EQ(VwBlockRead(bf, buffer, 200, &count), 0);
  EXPECT_EQ(count, 10);
  // count still holds 10 from the read before, so the 0 expected below shows that a failed read
  // resets it.
  file.fail_read_at = file.calls.read + 1;
  EXPECT_EQ(VwBlockRead(bf, buffer, 200, &count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(VwBlockSeek(bf, -1, VW_SEEK_SET), -1);
  file.fail_tell_at = file.calls.tell + 1;
  EXPECT_EQ(VwBlockTell(bf), -1);
  EXPECT_EQ(VwBlockClose(bf), 0);
  EXPECT_EQ(file.calls.close, 1);
}

TEST(BlockOpen, RetriesWithTheBaseName) {
  struct Case {
    const char *name;
    const char *base;  // nullptr: no retry expected (the first try succeeds or is refused)
  };
  const Case cases[] = {
      {"dir/sub\\file.db", "file.db"},
      {"c:file.db", "file.db"},
      {"plain.db", "plain.db"},
  };
  for (const Case &c : cases) {
    MemoryBlockFile parent;
    MemoryBlockFile child;
    parent.serve_opens();
    // Refusing the full name forces the second request. The base starts after the last slash,
    // backslash or colon; plain.db has none of them and is still asked for twice, under different
    // kinds.
    parent.on_open = [&](int32_t kind, const std::string &) {
      return kind == VW_OPEN_BY_BASENAME ? child.block_file() : nullptr;
    };
    EXPECT_EQ(VwBlockOpen(parent.block_file(), c.name, 0), child.block_file());
    ASSERT_EQ(parent.open_requests.size(), 2u);
    EXPECT_EQ(parent.open_requests[0],
              std::make_pair(int32_t{VW_OPEN_BY_NAME}, std::string(c.name)));
    EXPECT_EQ(parent.open_requests[1],
              std::make_pair(int32_t{VW_OPEN_BY_BASENAME}, std::string(c.base)));
  }
}

TEST(BlockOpen, EmptyNameFailsWithoutOpenAndFailuresAreAllBitsSet) {
  MemoryBlockFile parent;
  parent.serve_opens();
  EXPECT_EQ(VwBlockOpen(parent.block_file(), "", 0), VW_OPEN_FAILED);
  EXPECT_EQ(parent.calls.open, 0);
  // The open counts add up over the test: the empty name adds none, a/b adds two (full name, then
  // b), and the 300-character name adds one.
  EXPECT_EQ(VwBlockOpen(parent.block_file(), "a/b", 0), VW_OPEN_FAILED);
  EXPECT_EQ(parent.calls.open, 2);
  const std::string long_base(300, 'x');
  EXPECT_EQ(VwBlockOpen(parent.block_file(), long_base.c_str(), 0), VW_OPEN_FAILED);
  EXPECT_EQ(parent.calls.open, 3);  // a base name that does not fit is not tried
}

TEST(CharBlockOpen, WrapsTheNewFileAndCloseClosesIt) {
  MemoryBlockFile parent(counting_bytes(10));
  MemoryBlockFile child(counting_bytes(20));
  parent.serve_opens();
  parent.on_open = [&](int32_t, const std::string &) { return child.block_file(); };
  CharFile *outer = VwBlockToChar(parent.block_file());
  void *opened = VwCharBlockOpen(outer, "other.db", 0);
  ASSERT_NE(opened, VW_OPEN_FAILED);
  auto *inner = static_cast<CharFile *>(opened);
  EXPECT_EQ(take(inner), child.data[0]);
  EXPECT_EQ(VwCharBlockClose(inner), 0);
  EXPECT_EQ(child.calls.close, 1);
  parent.on_open = nullptr;
  EXPECT_EQ(VwCharBlockOpen(outer, "missing.db", 0), VW_OPEN_FAILED);
  VwCharToBlock(outer);
}

}  // namespace
