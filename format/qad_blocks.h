// Small readers of the block chain, shared by everything on the host side
// that reads a file without the filter (the probe, doctor, recover, the
// writer's model reader, the fuzz hosts): the block header, one step of the
// chain, the settings block, and the rule by which a record block's offset
// table fits its block.
#ifndef QAD_FORMAT_BLOCKS_H
#define QAD_FORMAT_BLOCKS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qad_format.h"

namespace qad::format {

// A position one past the last one a 32-bit chain can name.
inline constexpr uint64_t kPositionLimit = uint64_t{1} << 32;

constexpr uint16_t u16_at(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

struct BlockHeader {
  uint32_t pos = 0;  // file offset of byte 0 of the header
  uint8_t block_class = 0;
  int16_t length = 0;  // distance to the next header; <= 0 ends the chain
  uint16_t used = 0;   // bytes in use from byte 0 of the header
  uint8_t kind = 0;

  constexpr uint16_t key() const { return block_key(block_class, kind); }
  constexpr uint64_t used_end() const { return uint64_t{pos} + used; }
  constexpr uint64_t end() const { return uint64_t{pos} + (length > 0 ? length : 0); }
};

using HeaderBytes = std::array<uint8_t, kHeaderSize>;

constexpr BlockHeader parse_header(uint32_t pos, const HeaderBytes& bytes) {
  BlockHeader h;
  h.pos = pos;
  h.block_class = bytes[kHeaderClass];
  h.length = static_cast<int16_t>(u16_at(&bytes[kHeaderLength]));
  h.used = u16_at(&bytes[kHeaderUsed]);
  h.kind = bytes[kHeaderKind];
  return h;
}

// Where the chain goes after h; nothing when h ends it: a length of 0 or
// below, or a step that would pass 2^32 and wrap round to walk again. Every
// step taken moves forward, so every walk ends.
constexpr std::optional<uint32_t> next_header_pos(const BlockHeader& h) {
  if (h.length <= 0) return std::nullopt;
  const uint64_t next = uint64_t{h.pos} + static_cast<uint64_t>(h.length);
  if (next >= kPositionLimit) return std::nullopt;
  return static_cast<uint32_t>(next);
}

enum class ChainEnd : uint8_t {
  EndMark,     // a length of 0 or below
  PastEnd,     // the next header does not fit in the file
  Unreadable,  // the source could not deliver the header
  Wraps,       // the next step would pass 2^32
  Stopped,     // the visitor asked to stop
};

struct ChainStop {
  ChainEnd reason = ChainEnd::EndMark;
  uint32_t pos = 0;  // the header that ended the walk, or where the next would be
};

// Walks the chain from `from`, handing each header to visit(header), which
// returns false to stop. Source gives size() and
// read(uint32_t pos, uint8_t* out, size_t count) -> bool.
template <typename Source, typename Visit>
ChainStop walk_chain(Source& in, Visit&& visit, uint32_t from = kChainStart) {
  uint32_t pos = from;
  for (;;) {
    if (uint64_t{pos} + kHeaderSize > in.size()) return {ChainEnd::PastEnd, pos};
    HeaderBytes bytes;
    if (!in.read(pos, bytes.data(), bytes.size())) return {ChainEnd::Unreadable, pos};
    const BlockHeader h = parse_header(pos, bytes);
    if (h.length <= 0) return {ChainEnd::EndMark, pos};
    if (!visit(h)) return {ChainEnd::Stopped, pos};
    const std::optional<uint32_t> next = next_header_pos(h);
    if (!next) return {ChainEnd::Wraps, pos};
    pos = *next;
  }
}

// ---- Names and descriptors ---------------------------------------------

// The version-3 names block: kind 2 of a high class, or of a lower one that
// carries the mark in byte 14 or 15. byte_at gives a block byte, -1 past the
// data.
template <typename ByteAt>
bool is_names_v3(const BlockHeader& h, ByteAt&& byte_at) {
  return h.kind == kKindNamesV3 && (h.block_class >= kNamesV3MinClass ||
                                    byte_at(h.pos + kNamesV3AltByte14) == kNamesV3Alt14Value ||
                                    byte_at(h.pos + kNamesV3AltByte15) == kNamesV3Alt15Value);
}

constexpr bool is_descriptors(const BlockHeader& h) {
  return h.kind == kKindDescriptors && h.block_class <= kDescriptorsMaxClass;
}

constexpr uint16_t descriptor_size(bool v4) { return v4 ? kDescSizeV4 : kDescSizeV3; }

// Fields the descriptor block holds, as the filter counts them.
constexpr uint32_t descriptor_count(uint16_t used, bool v4) {
  return used > kHeaderSize ? (used - kHeaderSize) / descriptor_size(v4) : 0;
}

// A header's length is signed 16-bit: no block is longer than this.
inline constexpr uint32_t kMaxBlockLength = INT16_MAX;
// Its used length is unsigned: the most bytes a block can use.
inline constexpr uint32_t kMaxUsedLength = UINT16_MAX;

// The most fields a database of the layout can describe: a descriptor
// block's used length holds their descriptors.
constexpr uint32_t max_fields(bool v4) {
  return (kMaxUsedLength - kHeaderSize) / descriptor_size(v4);
}

// A descriptor block longer than a header can say is laid out so that the
// chain walks over it: its length ends inside one of its descriptors, at
// bytes no reader takes (between the no-name marks and the format byte),
// where the header of a block of a kind nothing reads carries the chain on,
// as often as needed, to the end of the descriptors.
inline constexpr uint32_t kBridgeAt = 5;
inline constexpr uint8_t kBridgeKind = 0x20;
inline constexpr uint8_t kBridgeClass = 0;

// Bridges the descriptor block of `size` bytes at block (header included,
// its used length set) and sets the lengths of its headers.
constexpr void bridge_descriptors(uint8_t* block, size_t size, uint16_t desc_size) {
  static_assert(kBridgeAt + kHeaderSize <= kDescFormatByte && kBridgeAt > kDescNoNameByte4);
  const auto set_length = [block](size_t header, size_t length) {
    block[header + kHeaderLength] = static_cast<uint8_t>(length);
    block[header + kHeaderLength + 1] = static_cast<uint8_t>(length >> 8);
  };
  size_t header = 0;
  while (size - header > kMaxBlockLength) {
    // The last descriptor whose unread bytes this header can reach.
    const size_t desc = (header + kMaxBlockLength - kHeaderSize - kBridgeAt) / desc_size;
    const size_t bridge = kHeaderSize + desc * desc_size + kBridgeAt;
    set_length(header, bridge - header);
    for (size_t i = 0; i < kHeaderSize; ++i) block[bridge + i] = 0;
    block[bridge + kHeaderClass] = kBridgeClass;
    block[bridge + kHeaderUsed] = static_cast<uint8_t>(kHeaderSize);
    block[bridge + kHeaderKind] = kBridgeKind;
    header = bridge;
  }
  set_length(header, size - header);
}

// ---- Settings block -----------------------------------------------------

// The display settings (money_decimals as places); the defaults are those of
// a new database: "$" before, two places, a decimal point, 24-hour times,
// date style 9.
struct Settings {
  uint8_t currency_char = '$';
  uint8_t currency_pos = kCurrencyBefore;
  uint8_t currency_space = 0;
  uint8_t money_decimals = 2;
  uint8_t decimal_style = 1;
  uint8_t time_style = kTime24Hour;
  uint8_t date_style = 9;
};

// The settings block's bytes, as the filter takes them: byte_at(offset)
// gives the byte at that offset from the block's start, -1 past the data
// (read as 0xFF, as the filter keeps it).
template <typename ByteAt>
Settings read_settings(ByteAt&& byte_at) {
  auto byte = [&](uint32_t offset) { return static_cast<uint8_t>(byte_at(offset)); };
  Settings s;
  s.currency_char = byte(kSetCurrencyChar);
  s.currency_pos = byte(kSetCurrencyPos);
  s.currency_space = byte(kSetCurrencySpace);
  s.money_decimals = static_cast<uint8_t>(byte(kSetMoneyDecimals) - 1);
  s.decimal_style = byte(kSetDecimalStyle);
  s.time_style = byte(kSetTimeStyle);
  s.date_style = byte(kSetDateStyle);
  return s;
}

// ---- Record blocks ------------------------------------------------------

// The offset table of a record of `fields` fields: the dropped byte, the
// data start and one end offset per field; the data follows it.
constexpr uint32_t record_table_bytes(uint32_t fields) { return kRecEndOffsets + 2 * fields; }
// The least used length that holds the header and the offset table.
constexpr uint32_t min_record_used(uint32_t fields) {
  return kHeaderSize + record_table_bytes(fields);
}

enum class RecordFault : uint8_t {
  None,
  TooShortForTable,  // the used length cannot hold the offset table
  UsedPastLength,    // the used part runs into the next block
  DataStartOff,      // the data does not start right after the table
  OffsetsGoBack,     // an end offset before the one before it
  OffsetsPastUsed,   // the last field ends past the used length
  CutShort,          // the used part runs past the end of the file
};

// Whether a record block of `fields` fields has an offset table that fits
// it. block holds the block's bytes from its header on, `available` of them
// (at least min_record_used(fields) for a verdict other than
// TooShortForTable).
constexpr RecordFault check_record(const BlockHeader& h, const uint8_t* block, size_t available,
                                   uint32_t fields) {
  if (h.used < min_record_used(fields) || available < min_record_used(fields))
    return RecordFault::TooShortForTable;
  if (h.length > 0 && h.used > h.length) return RecordFault::UsedPastLength;
  const uint8_t* table = block + kHeaderSize;
  uint32_t prev = u16_at(table + kRecDataStart);
  if (prev != record_table_bytes(fields)) return RecordFault::DataStartOff;
  for (uint32_t i = 0; i < fields; ++i) {
    const uint32_t end = u16_at(table + kRecEndOffsets + 2 * i);
    if (end < prev) return RecordFault::OffsetsGoBack;
    prev = end;
  }
  if (kHeaderSize + prev > h.used) return RecordFault::OffsetsPastUsed;
  return RecordFault::None;
}

// The number of fields a record block's data start claims, when it can be
// a table's end: 3 + 2 x fields, one field at least.
constexpr std::optional<uint32_t> fields_claimed(const uint8_t* block) {
  const uint32_t data_start = u16_at(block + kHeaderSize + kRecDataStart);
  if (data_start < record_table_bytes(1) || (data_start - kRecEndOffsets) % 2 != 0)
    return std::nullopt;
  return (data_start - kRecEndOffsets) / 2;
}

inline const char* record_fault_text(RecordFault fault) {
  switch (fault) {
    case RecordFault::None: return "fits";
    case RecordFault::TooShortForTable: return "its used length cannot hold its offset table";
    case RecordFault::UsedPastLength: return "its used length runs into the next block";
    case RecordFault::DataStartOff: return "its data start does not follow its offset table";
    case RecordFault::OffsetsGoBack: return "its end offsets go back";
    case RecordFault::OffsetsPastUsed: return "its fields end past its used length";
    case RecordFault::CutShort: return "the file ends inside it";
  }
  return "";
}

}  // namespace qad::format

#endif  // QAD_FORMAT_BLOCKS_H
