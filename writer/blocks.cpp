// The block chain of a database: version, names, descriptors, settings, records.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "block_bytes.h"
#include "qad_format.h"
#include "qad_writer.h"

namespace qad::writer {

namespace {

// Class of the blocks whose class no reader tests; also within the descriptor block's range.
constexpr uint8_t kPlainClass = 0;

// Index in the payload of a byte given by its offset in the block.
constexpr size_t payload_index(uint32_t block_offset) { return block_offset - format::kHeaderSize; }

// The payload starts out zeroed, so any byte a caller leaves unset is written as 0. It excludes
// the block header, which is why callers convert block offsets with payload_index().
Block make_block(uint8_t block_class, uint8_t kind, size_t payload_size) {
  Block block;
  block.block_class = block_class;
  block.kind = kind;
  block.payload.assign(payload_size, 0);
  return block;
}

Block version_block(int version) {
  Block block =
      make_block(kPlainClass, format::kKindVersion, payload_index(format::kVersionByte) + 1);
  block.payload[payload_index(format::kVersionByte)] = static_cast<uint8_t>(version);
  return block;
}

// Descriptors too many for one block's length run on past bridges (see
// format::bridge_descriptors); the used length covers them all.
void bridge_if_long(Block& block, uint16_t desc_size) {
  // The limit applies to the whole block, so the header counts too; a payload that fits together
  // with it is left untouched.
  const size_t size = format::kHeaderSize + block.payload.size();
  if (size <= detail::kMaxBlockLength) return;
  // bridge_descriptors() works on the bytes of a whole block, so a blank header goes in front to
  // keep its offsets right. The length is then read back from that header, and the header is
  // dropped again.
  std::vector<uint8_t> bytes(format::kHeaderSize, 0);
  bytes.insert(bytes.end(), block.payload.begin(), block.payload.end());
  format::bridge_descriptors(bytes.data(), bytes.size(), desc_size);
  block.length = static_cast<int16_t>(format::u16_at(&bytes[format::kHeaderLength]));
  block.payload.assign(bytes.begin() + format::kHeaderSize, bytes.end());
}

// The descriptors are filled while they still lie end to end, because i * size finds the wrong
// place once bridges sit between them. Bridging therefore comes last.
Block descriptor_block(const std::vector<Field>& fields, bool version4) {
  const uint16_t size = version4 ? format::kDescSizeV4 : format::kDescSizeV3;
  Block block = make_block(kPlainClass, format::kKindDescriptors, fields.size() * size);
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* desc = block.payload.data() + i * size;
    if (fields[i].no_name) {
      desc[format::kDescNoNameByte2] = format::kNoNameMark2;
      desc[format::kDescNoNameByte4] = format::kNoNameMark4;
    }
    desc[format::kDescTypeByte] = fields[i].type_byte;
    desc[format::kDescFormatByte] = fields[i].format_byte;
  }
  bridge_if_long(block, size);
  return block;
}

// The payload is sized so that header and payload together come to exactly kSettingsMinUsed bytes;
// settings not assigned here stay 0.
Block settings_block(const Settings& settings) {
  Block block = make_block(format::kSettingsClass, format::kKindSettings,
                           payload_index(format::kSettingsMinUsed));
  auto at = [&block](uint32_t offset) -> uint8_t& { return block.payload[payload_index(offset)]; };
  at(format::kSetCurrencyChar) = settings.currency_char;
  at(format::kSetCurrencyPos) = settings.currency_pos;
  at(format::kSetCurrencySpace) = settings.currency_space;
  // Stored one higher than the number of places: 2 becomes 3, and 254 is the largest value that
  // does not wrap to 0.
  at(format::kSetMoneyDecimals) = static_cast<uint8_t>(settings.money_decimals + 1);
  at(format::kSetDecimalStyle) = settings.decimal_style;
  at(format::kSetTimeStyle) = settings.time_style;
  at(format::kSetDateStyle) = settings.date_style;
  return block;
}

// Byte 11 is not read; the offset table starts at byte 12 but counts from byte 11.
Block names_v4_block(const std::vector<Field>& fields) {
  const size_t table = payload_index(format::kNamesV4Table);
  // One entry more than there are fields, since each name ends where the next entry points and the
  // last needs an end too. With the table at index 1, fields "Name" and "Notes" give names_start 1
  // + 2 * 3 = 7 and entries 7, 11 and 16. An empty name shows as two equal entries.
  const size_t names_start = table + 2 * (fields.size() + 1);
  Block block = make_block(kPlainClass, format::kKindNamesV4, names_start);
  size_t offset = names_start;  // payload index == offset from byte 11
  for (size_t i = 0; i <= fields.size(); ++i) {
    detail::put_u16_at(block.payload, table + 2 * i, static_cast<uint16_t>(offset));
    if (i < fields.size()) offset += fields[i].name.size();
  }
  for (const Field& field : fields)
    block.payload.insert(block.payload.end(), field.name.begin(), field.name.end());
  return block;
}

}  // namespace

// Any version other than 4 gets the version-3 limit, matching how build_blocks() picks the layout.
size_t max_fields(int version) { return format::max_fields(version == format::kVersion4); }

// Bytes left for the values of one record after the header and offset table. The comparison keeps
// the unsigned subtraction from wrapping when the table alone fills the block; the result is then
// 0.
size_t record_value_capacity(size_t fields) {
  const size_t table =
      format::kHeaderSize + format::record_table_bytes(static_cast<uint32_t>(fields));
  return table < detail::kMaxBlockLength ? detail::kMaxBlockLength - table : 0;
}

namespace detail {

// Stores where the data starts and where each value ends, so value k begins at the end of value k
// - 1. With data starting at D, the values "ab", "" and "c" have the ends D+2, D+2 and D+3. Old
// payload content is replaced, so a buffer can be reused. Offsets are cut to 16 bits without a
// test here; the length has to be checked by the caller, as record_block() does.
void encode_record(const std::vector<std::string>& values, std::vector<uint8_t>& payload) {
  const size_t data_start = format::kRecEndOffsets + 2 * values.size();
  payload.assign(data_start, 0);
  put_u16_at(payload, format::kRecDataStart, static_cast<uint16_t>(data_start));
  size_t end = data_start;
  for (size_t k = 0; k < values.size(); ++k) {
    end += values[k].size();
    put_u16_at(payload, format::kRecEndOffsets + 2 * k, static_cast<uint16_t>(end));
  }
  for (const std::string& value : values) payload.insert(payload.end(), value.begin(), value.end());
}

}  // namespace detail

Block record_block(const std::vector<std::string>& values) {
  Block block = make_block(kPlainClass, format::kKindRecord, 0);
  detail::encode_record(values, block.payload);
  detail::check_fits(block);
  return block;
}

// Builds the whole chain in memory, in the order version, names, descriptors, settings, records.
// The field count is tested first, before offsets that depend on it are narrowed to 16 bits.
std::vector<Block> build_blocks(const Database& db) {
  const bool version4 = db.version == format::kVersion4;
  if (db.fields.size() > max_fields(db.version))
    throw std::length_error(std::to_string(db.fields.size()) + " fields are more than a version-" +
                            (version4 ? "4" : "3") + " database can describe (" +
                            std::to_string(max_fields(db.version)) + " at most)");
  std::vector<Block> blocks;
  blocks.push_back(version_block(db.version));
  if (version4) {
    blocks.push_back(names_v4_block(db.fields));
  } else {
    auto names = detail::names_v3_blocks(db.fields, db.names_v3_block_capacity);
    blocks.insert(blocks.end(), names.begin(), names.end());
  }
  blocks.push_back(descriptor_block(db.fields, version4));
  blocks.push_back(settings_block(db.settings));
  for (const auto& record : db.records) blocks.push_back(record_block(record));
  // record_block() has checked the records already; this pass also covers the names, descriptor
  // and settings blocks.
  std::for_each(blocks.begin(), blocks.end(), detail::check_fits);
  return blocks;
}

}  // namespace qad::writer
