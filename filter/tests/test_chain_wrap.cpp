// A block chain that reaches the end of what a 32-bit position holds. The
// file is faked: a small database whose end of chain is replaced by filler
// blocks all the way up to 4 GiB, placed so that the step that would pass
// 2^32 lands, wrapped, on the first record. Only the headers are bytes of
// their own; everything else reads as zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fixtures.h"
#include "qad_proc.h"

namespace {

using qad::test::small_database;
using qad::testhost::Recorder;

constexpr uint64_t kPositions = uint64_t{1} << 32;
constexpr uint32_t kFillerLength = 32000;
constexpr uint8_t kFillerKind = 5;  // a kind no reader looks for

// The database's bytes up to its end of chain, then filler headers: the
// first filler_start, the next ones every kFillerLength bytes.
struct FakeLargeFile {
  BlockFile slots;  // must stay first: the filter sees a BlockFile*
  std::vector<uint8_t> head;
  uint32_t filler_start;
  uint32_t first_filler_length;
  uint32_t pos = 0;

  FakeLargeFile(std::vector<uint8_t> bytes, uint32_t end_of_chain, uint32_t wrapped_target)
      : head(std::move(bytes)), filler_start(end_of_chain) {
    head.resize(end_of_chain);
    // filler_start + first + k * kFillerLength == 2^32 + wrapped_target
    uint32_t first =
        static_cast<uint32_t>((kPositions + wrapped_target - filler_start) % kFillerLength);
    if (first < qad::format::kHeaderSize) first += kFillerLength;
    first_filler_length = first;
    slots = {};
    slots.read = &read;
    slots.seek = &seek;
    slots.tell = &tell;
  }

  uint64_t header_at_or_after(uint64_t at) const {
    const uint64_t second = uint64_t{filler_start} + first_filler_length;
    if (at <= filler_start) return filler_start;
    if (at <= second) return second;
    return second + (at - second + kFillerLength - 1) / kFillerLength * kFillerLength;
  }

  void put_header(uint32_t header, uint64_t from, uint8_t *dst, uint32_t n) const {
    const uint32_t length = header == filler_start ? first_filler_length : kFillerLength;
    uint8_t bytes[qad::format::kHeaderSize] = {};
    bytes[qad::format::kHeaderLength] = static_cast<uint8_t>(length);
    bytes[qad::format::kHeaderLength + 1] = static_cast<uint8_t>(length >> 8);
    bytes[qad::format::kHeaderUsed] = qad::format::kHeaderSize;
    bytes[qad::format::kHeaderKind] = kFillerKind;
    for (uint32_t k = 0; k < qad::format::kHeaderSize; ++k) {
      const uint64_t at = uint64_t{header} + k;
      if (at >= from && at < from + n) dst[at - from] = bytes[k];
    }
  }

  static FakeLargeFile &of(BlockFile *bf) { return *reinterpret_cast<FakeLargeFile *>(bf); }

  static int32_t read(BlockFile *bf, void *dst, uint32_t size, uint32_t *count) {
    FakeLargeFile &f = of(bf);
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, kPositions - f.pos));
    auto *out = static_cast<uint8_t *>(dst);
    std::memset(out, 0, n);
    for (uint32_t k = 0; k < n && f.pos + k < f.head.size(); ++k) out[k] = f.head[f.pos + k];
    for (uint64_t h = f.header_at_or_after(
             f.pos < qad::format::kHeaderSize ? 0 : f.pos - qad::format::kHeaderSize);
         h < uint64_t{f.pos} + n && h < kPositions; h = f.header_at_or_after(h + 1))
      f.put_header(static_cast<uint32_t>(h), f.pos, out, n);
    f.pos += n;
    *count = n;
    return 0;
  }

  // Positions past 2 GiB arrive as negative offsets: taken as the 32 bits they are.
  static int32_t seek(BlockFile *bf, int32_t origin, int32_t offset) {
    if (origin != VW_SEEK_SET) return -1;
    of(bf).pos = static_cast<uint32_t>(offset);
    return 0;
  }

  static int32_t tell(BlockFile *bf, uint32_t *pos) {
    *pos = of(bf).pos;
    return 0;
  }
};

TEST(Chain, AStepThatWouldPassFourGigabytesEndsTheChain) {
  const qad::writer::Image image = qad::writer::write(small_database(4));
  FakeLargeFile file(image.bytes, image.end_pos, image.record_pos.front());
  Recorder recorder;
  // Without the bound the walk would start the records again: stop it then.
  constexpr size_t kEnough = 10;
  size_t records = 0;
  recorder.on_break = [&](int32_t kind, uint32_t) {
    if (kind == SO_BREAK_RECORD) ++records;
    return kind == SO_BREAK_END || records > kEnough ? 1 : 0;
  };
  QadProc *proc = VwAllocProc();
  CharFile *chars = nullptr;
  VwLocalUp(&file.slots, &chars, proc);
  ASSERT_NE(chars, nullptr);
  recorder.attach(proc);
  FilterInfo info{};
  ASSERT_EQ(VwStreamOpen(chars, 0, 0, &info, proc), VW_RESULT_OK);
  VwStreamSection(chars, proc);
  VwStreamRead(chars, proc);
  EXPECT_EQ(records, image.record_pos.size());
  EXPECT_EQ(recorder.only("break").back(), "break 2 0");
  // The walk went all the way up: the chain's last block lies past 4 GiB - 32000.
  EXPECT_GT(proc->chain.block_pos, static_cast<uint32_t>(kPositions - kFillerLength));
  BlockFile *back = nullptr;
  VwLocalDown(chars, &back, 0);
  VwFreeProc(proc);
}

}  // namespace
