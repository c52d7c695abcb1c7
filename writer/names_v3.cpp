// Version-3 names blocks, laid out so that the reader's scan finds every entry.
//
// The reader scans a names block from byte 8 on (header bytes 8-10 included),
// counts every byte it takes ("consumed"; a byte at block offset p brings it
// to p - 7) and compares that count with the block's used_length only when a
// marker attempt ends. Once consumed is greater it goes on at byte 8 of the
// next block. The length byte, the skipped bytes and the name are read
// straight on, so a block can end only right after a marker:
//
//   block A   ... entries ... 01 00 FA            the attempt that ends here follows on
//   block B   byte 8 = L; bytes 9, 10 (the kind) and 11-14 are the six skipped
//             bytes; the name from byte 15; further entries
//
// Block A, whose last marker ends at offset p, gets used_length p - 8: that
// attempt sees p - 7 and follows on, while any earlier marker of A ends by
// p - 10 (an entry is 10 bytes at least) and sees at most p - 17. The last
// block keeps its true used_length, which no byte in it reaches. No padding is
// needed, and padding a test adds is never scanned: the scan leaves each block
// at its last marker, and the last block ends with the last entry.
#include <algorithm>
#include <stdexcept>

#include "block_bytes.h"
#include "qad_format.h"
#include "qad_writer.h"

namespace qad::writer::detail {

namespace {

constexpr size_t kMarkerSize = sizeof(format::kNameMarker);
constexpr size_t kMaxNameLength = UINT8_MAX;  // the length byte
constexpr size_t kMaxEntrySize = kMarkerSize + 1 + format::kNameEntrySkip + kMaxNameLength;
// Header bytes 8-10 are the first bytes of the scan.
constexpr size_t kHeaderBytesScanned = format::kHeaderSize - format::kNamesV3ScanFrom;
// Bytes 11-15 of the first block stay free of entries: a test gives bytes 14
// or 15 their marking values to pass a block of a lower class as the names block.
constexpr size_t kLeadIn = format::kNamesV3AltByte15 + 1 - format::kHeaderSize;
// A block ends after the first marker that reaches the capacity, so it grows
// by up to one entry and a marker beyond it; that must still fit a header.
constexpr size_t kMaxCapacity = kMaxBlockLength - format::kHeaderSize - kMaxEntrySize - kMarkerSize;

class NamesLayout {
 public:
  explicit NamesLayout(size_t capacity)
      : capacity_(capacity == 0 ? kMaxCapacity : std::min(capacity, kMaxCapacity)) {
    scan_.assign(kHeaderBytesScanned + kLeadIn, 0);
  }

  void add(const std::string& name) {
    if (name.size() > kMaxNameLength)
      throw std::length_error("version-3 name longer than 255 bytes: " + name);
    scan_.insert(scan_.end(), std::begin(format::kNameMarker), std::end(format::kNameMarker));
    std::vector<uint8_t> rest(1 + format::kNameEntrySkip, 0);
    rest[0] = static_cast<uint8_t>(name.size());
    rest.insert(rest.end(), name.begin(), name.end());
    if (payload_size() >= capacity_) {
      close_after_marker();
      // The new block's header bytes 8-10 take the entry's first three bytes:
      // the length byte and two skipped bytes, so the kind in byte 10 harms nothing.
      scan_ = std::move(rest);
    } else {
      scan_.insert(scan_.end(), rest.begin(), rest.end());
    }
  }

  std::vector<Block> finish() {
    blocks_.push_back(block_of_scan(std::nullopt));
    return std::move(blocks_);
  }

 private:
  size_t payload_size() const { return scan_.size() - kHeaderBytesScanned; }

  // used_length = offset of the marker's last byte - 8 = bytes scanned - 1.
  void close_after_marker() {
    blocks_.push_back(block_of_scan(static_cast<uint16_t>(scan_.size() - 1)));
  }

  Block block_of_scan(std::optional<uint16_t> used) const {
    Block block;
    block.block_class = format::kNamesV3MinClass;
    block.kind = format::kKindNamesV3;
    block.header_byte8 = scan_[format::kHeaderFree - format::kNamesV3ScanFrom];
    block.header_byte9 = scan_[format::kHeaderFree + 1 - format::kNamesV3ScanFrom];
    block.payload.assign(scan_.begin() + kHeaderBytesScanned, scan_.end());
    block.used = used;
    return block;
  }

  size_t capacity_;
  std::vector<uint8_t> scan_;  // the current block from byte 8 on
  std::vector<Block> blocks_;
};

}  // namespace

std::vector<Block> names_v3_blocks(const std::vector<Field>& fields, size_t capacity) {
  NamesLayout layout(capacity);
  for (const Field& field : fields)
    if (!field.no_name) layout.add(field.name);
  return layout.finish();
}

}  // namespace qad::writer::detail
