#include "probe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "block_file.h"

namespace qad::host {
namespace {

namespace f = qad::format;

// The chain is read in windows of this size: headers and the blocks between
// them lie one after another, so a walk reads the file about once.
constexpr uint32_t kWindowSize = 64 * 1024;
constexpr int kPastEnd = -1;

class ByteReader {
 public:
  explicit ByteReader(BlockFile* file) : file_(file), size_(size_of(file)) {}

  uint32_t size() const { return size_; }

  // The byte at pos, or kPastEnd beyond the data, as the filter takes it.
  int byte_at(uint32_t pos) {
    if (pos >= size_) return kPastEnd;
    if (pos < base_ || pos >= base_ + valid_) fill(pos);
    return pos - base_ < valid_ ? window_[pos - base_] : kPastEnd;
  }

  // The size bytes at pos, copied whole out of the window; false when they
  // cannot all be read.
  template <size_t size>
  bool bytes_at(uint32_t pos, std::array<uint8_t, size>& out) {
    if (!in_window(pos, size)) fill(pos);
    if (!in_window(pos, size)) return false;
    std::memcpy(out.data(), window_.data() + (pos - base_), size);
    return true;
  }

 private:
  bool in_window(uint32_t pos, size_t size) const {
    return pos >= base_ &&
           static_cast<uint64_t>(pos) + size <= static_cast<uint64_t>(base_) + valid_;
  }

  void fill(uint32_t pos) {
    base_ = pos;
    valid_ = 0;
    if (file_->seek(file_, VW_SEEK_SET, static_cast<int32_t>(pos)) != 0) return;
    uint32_t count = 0;
    if (file_->read(file_, window_.data(), kWindowSize, &count) == 0) valid_ = count;
  }

  BlockFile* file_;
  uint32_t size_;
  std::vector<uint8_t> window_ = std::vector<uint8_t>(kWindowSize);
  uint32_t base_ = 0;
  uint32_t valid_ = 0;
};

struct Header {
  uint32_t pos;
  uint8_t block_class;
  uint8_t kind;
};

// The blocks the filter looks for, each the first of its kind in the chain.
struct ChainSummary {
  std::optional<uint32_t> version, names_v3, names_v4, descriptors, settings;
  uint16_t descriptors_used = 0;
  uint64_t records = 0;
  std::optional<uint32_t> first_record;
  std::vector<RecordRun> runs;
  bool truncated = false;
};

// Opens a run at a record block once the open one spans run_bytes.
void add_to_runs(uint32_t pos, uint32_t run_bytes, ChainSummary& chain) {
  if (chain.runs.empty() || pos - chain.runs.back().from >= run_bytes)
    chain.runs.push_back(RecordRun{pos, chain.records, 0});
  ++chain.runs.back().records;
}

bool is_v3_names(ByteReader& in, const Header& h) {
  return h.kind == f::kKindNamesV3 &&
         (h.block_class >= f::kNamesV3MinClass ||
          in.byte_at(h.pos + f::kNamesV3AltByte14) == f::kNamesV3Alt14Value ||
          in.byte_at(h.pos + f::kNamesV3AltByte15) == f::kNamesV3Alt15Value);
}

void keep_first(std::optional<uint32_t>& slot, bool matches, uint32_t pos) {
  if (matches && !slot) slot = pos;
}

void note_block(ByteReader& in, const Header& h, uint16_t used, uint32_t run_bytes,
                ChainSummary& chain) {
  keep_first(chain.version, h.kind == f::kKindVersion, h.pos);
  keep_first(chain.names_v4, h.kind == f::kKindNamesV4, h.pos);
  keep_first(chain.names_v3, is_v3_names(in, h), h.pos);
  keep_first(chain.settings, f::block_key(h.block_class, h.kind) == f::kSettingsKey, h.pos);
  if (h.kind == f::kKindDescriptors && h.block_class <= f::kDescriptorsMaxClass &&
      !chain.descriptors) {
    chain.descriptors = h.pos;
    chain.descriptors_used = used;
  }
  if (h.kind != f::kKindRecord) return;
  keep_first(chain.first_record, true, h.pos);
  if (run_bytes) add_to_runs(h.pos, run_bytes, chain);
  ++chain.records;
}

// One walk from the chain start. It ends at a length of 0 or below, or at the
// end of the file; every step moves forward, so it ends within the file.
ChainSummary walk_chain(ByteReader& in, uint32_t run_bytes) {
  ChainSummary chain;
  uint32_t pos = f::kChainStart;
  while (pos < in.size()) {
    if (pos + f::kHeaderSize > in.size()) {
      chain.truncated = true;
      break;
    }
    std::array<uint8_t, f::kHeaderSize> header;
    if (!in.bytes_at(pos, header)) break;  // unreadable: the chain ends as at a zero length
    const auto u16 = [&header](uint32_t at) {
      return static_cast<uint16_t>(header[at] | header[at + 1] << 8);
    };
    const auto length = static_cast<int16_t>(u16(f::kHeaderLength));
    if (length <= 0) break;
    const uint16_t used = u16(f::kHeaderUsed);
    if (static_cast<uint64_t>(pos) + used > in.size()) chain.truncated = true;
    const Header h{pos, header[f::kHeaderClass], header[f::kHeaderKind]};
    note_block(in, h, used, run_bytes, chain);
    pos += static_cast<uint32_t>(length);
  }
  return chain;
}

std::vector<FieldInfo> read_fields(ByteReader& in, uint32_t block, uint16_t used,
                                   uint16_t desc_size) {
  const int count =
      std::max(0, static_cast<int>(used) - static_cast<int>(f::kHeaderSize)) / desc_size;
  std::vector<FieldInfo> fields(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const uint32_t desc = block + f::kHeaderSize + static_cast<uint32_t>(i) * desc_size;
    FieldInfo& field = fields[static_cast<size_t>(i)];
    field.no_name = in.byte_at(desc + f::kDescNoNameByte2) == f::kNoNameMark2 &&
                    in.byte_at(desc + f::kDescNoNameByte4) == f::kNoNameMark4;
    field.format_byte_pos = desc + f::kDescFormatByte;
    field.format_byte = static_cast<uint8_t>(in.byte_at(field.format_byte_pos));
    field.decoded = f::decode_field(static_cast<uint8_t>(in.byte_at(desc + f::kDescTypeByte)),
                                    field.format_byte);
  }
  return fields;
}

DisplaySettings read_settings(ByteReader& in, uint32_t block) {
  auto byte = [&](uint32_t offset) { return static_cast<uint8_t>(in.byte_at(block + offset)); };
  DisplaySettings s;
  s.currency_char = byte(f::kSetCurrencyChar);
  s.currency_pos = byte(f::kSetCurrencyPos);
  s.currency_space = byte(f::kSetCurrencySpace);
  s.money_decimals = static_cast<uint8_t>(byte(f::kSetMoneyDecimals) - 1);
  s.decimal_style = byte(f::kSetDecimalStyle);
  s.time_style = byte(f::kSetTimeStyle);
  s.date_style = byte(f::kSetDateStyle);
  return s;
}

// Why the filter would refuse the file, or an empty text when it would not.
std::string missing_block(const ChainSummary& chain, bool v4) {
  if (!(v4 ? chain.names_v4 : chain.names_v3)) return "no field names block";
  if (!chain.descriptors) return "no field descriptor block";
  if (!chain.settings) return "no settings block";
  return {};
}

// Runs stand apart only when the columns are read before the first record:
// a view of the file's head and one run then reads as the whole file would.
bool columns_come_first(const ChainSummary& chain, bool v4) {
  const uint32_t first = *chain.first_record;
  return *chain.version < first && *(v4 ? chain.names_v4 : chain.names_v3) < first &&
         *chain.descriptors < first && *chain.settings < first;
}

}  // namespace

ProbeResult probe(BlockFile* file, uint32_t run_bytes) {
  ProbeResult result;
  ByteReader in(file);
  result.file_size = in.size();
  if (in.size() == 0) {
    result.status = ProbeStatus::Empty;
    result.problem = "the file is empty";
    return result;
  }
  ChainSummary chain = walk_chain(in, run_bytes);
  file->seek(file, VW_SEEK_SET, 0);
  if (!chain.version) {
    result.problem = in.size() < f::kChainStart + f::kHeaderSize
                         ? "too short to be a database"
                         : "no version block (not a database)";
    return result;
  }
  const bool v4 = in.byte_at(*chain.version + f::kVersionByte) == f::kVersion4;
  result.version = v4 ? f::kVersion4 : f::kVersion3;
  result.records = chain.records;
  if (chain.truncated) {
    result.status = ProbeStatus::Truncated;
    result.problem = "truncated: the block chain runs past the end of the file";
    return result;
  }
  if (std::string missing = missing_block(chain, v4); !missing.empty()) {
    result.problem = missing;
    return result;
  }
  result.fields = read_fields(in, *chain.descriptors, chain.descriptors_used,
                              v4 ? f::kDescSizeV4 : f::kDescSizeV3);
  result.settings_pos = *chain.settings;
  result.settings = read_settings(in, *chain.settings);
  file->seek(file, VW_SEEK_SET, 0);
  if (chain.records == 0) {
    result.status = ProbeStatus::NoRecords;
    result.problem = "the database holds no records";
    return result;
  }
  result.first_record_pos = *chain.first_record;
  if (columns_come_first(chain, v4)) result.runs = std::move(chain.runs);
  result.status = ProbeStatus::Database;
  return result;
}

const char* field_type_name(uint16_t type) {
  switch (type) {
    case f::TYPE_TEXT: return "text";
    case f::TYPE_TEXT_ALT:
    case f::TYPE_TEXT2: return "text2";
    case f::TYPE_NUMBER: return "number";
    case f::TYPE_MONEY: return "money";
    case f::TYPE_DATE: return "date";
    case f::TYPE_TIME: return "time";
    default: return "other";
  }
}

}  // namespace qad::host
