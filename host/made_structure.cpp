#include "made_structure.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "qad_blocks.h"

namespace qad::host {
namespace {

// The class of the blocks whose class no reader tests.
constexpr uint8_t kPlainClass = 0;

// Version-3 names: a block ends after the first name marker that reaches
// this many bytes of its own, which leaves room for one more entry of the
// longest name, and a marker, within a header's length.
constexpr size_t kMarkerSize = sizeof(format::kNameMarker);
constexpr size_t kMaxNameEntry = kMarkerSize + 1 + format::kNameEntrySkip + UINT8_MAX;
constexpr size_t kNamesBlockCapacity =
    format::kMaxBlockLength - format::kHeaderSize - kMaxNameEntry - kMarkerSize;
// The scan of a names block starts at header byte 8: these header bytes are
// its first ones.
constexpr size_t kHeaderBytesScanned = format::kHeaderSize - format::kNamesV3ScanFrom;
// Bytes 11-15 of the first names block hold no entry (bytes 14 and 15 may
// mark a block of a lower class as the names block).
constexpr size_t kNamesLeadIn = format::kNamesV3AltByte15 + 1 - format::kHeaderSize;

void put_u16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A block of `payload` bytes after its header, its length and used length
// those of its bytes unless given.
std::vector<uint8_t> block_of(uint8_t block_class, uint8_t kind, size_t payload) {
  std::vector<uint8_t> bytes(format::kHeaderSize + payload, 0);
  bytes[format::kHeaderClass] = block_class;
  bytes[format::kHeaderKind] = kind;
  put_u16(bytes, format::kHeaderLength, static_cast<uint32_t>(bytes.size()));
  put_u16(bytes, format::kHeaderUsed, static_cast<uint32_t>(bytes.size()));
  return bytes;
}

std::string field_name(uint32_t index) { return "field_" + std::to_string(index + 1); }

std::vector<uint8_t> version_block(bool v4) {
  std::vector<uint8_t> bytes =
      block_of(kPlainClass, format::kKindVersion, format::kVersionByte + 1 - format::kHeaderSize);
  bytes[format::kVersionByte] = v4 ? format::kVersion4 : format::kVersion3;
  return bytes;
}

// The offset table counts from byte 11, which no reader takes, and starts
// at byte 12; the names follow it.
std::vector<uint8_t> names_v4_block(uint32_t fields) {
  const size_t table = format::kNamesV4Table - format::kNamesV4Base;
  const size_t names_from = table + 2 * (size_t{fields} + 1);
  std::vector<uint8_t> bytes = block_of(kPlainClass, format::kKindNamesV4, names_from);
  size_t offset = names_from;
  for (uint32_t i = 0; i <= fields; ++i) {
    put_u16(bytes, format::kNamesV4Table + 2 * i, static_cast<uint32_t>(offset));
    if (i < fields) offset += field_name(i).size();
  }
  for (uint32_t i = 0; i < fields; ++i) {
    const std::string name = field_name(i);
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  put_u16(bytes, format::kHeaderLength, static_cast<uint32_t>(bytes.size()));
  put_u16(bytes, format::kHeaderUsed, static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// A names block from the bytes its scan reads (header bytes 8-10 on). A
// block the names run on from has the used length that makes the scan go on
// after its last marker; the last one, its true used length.
void append_names_block(std::vector<uint8_t>& out, const std::vector<uint8_t>& scan, bool runs_on) {
  std::vector<uint8_t> bytes =
      block_of(format::kNamesV3MinClass, format::kKindNamesV3, scan.size() - kHeaderBytesScanned);
  bytes[format::kHeaderFree] = scan[format::kHeaderFree - format::kNamesV3ScanFrom];
  bytes[format::kHeaderFree + 1] = scan[format::kHeaderFree + 1 - format::kNamesV3ScanFrom];
  std::copy(scan.begin() + kHeaderBytesScanned, scan.end(), bytes.begin() + format::kHeaderSize);
  if (runs_on) put_u16(bytes, format::kHeaderUsed, static_cast<uint32_t>(scan.size() - 1));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Each name is a marker, its length, the skipped bytes and the name. A
// block ends only right after a marker: the entry it starts goes on in the
// next block's header bytes 8-10 and on.
std::vector<uint8_t> names_v3_blocks(uint32_t fields) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> scan(kHeaderBytesScanned + kNamesLeadIn, 0);
  for (uint32_t i = 0; i < fields; ++i) {
    const std::string name = field_name(i);
    scan.insert(scan.end(), std::begin(format::kNameMarker), std::end(format::kNameMarker));
    std::vector<uint8_t> rest(1 + format::kNameEntrySkip, 0);
    rest[0] = static_cast<uint8_t>(name.size());
    rest.insert(rest.end(), name.begin(), name.end());
    if (scan.size() - kHeaderBytesScanned >= kNamesBlockCapacity) {
      append_names_block(out, scan, true);
      scan = std::move(rest);
    } else {
      scan.insert(scan.end(), rest.begin(), rest.end());
    }
  }
  append_names_block(out, scan, false);
  return out;
}

// Text fields of the first type, left aligned: descriptors of zeros.
std::vector<uint8_t> descriptor_block(uint32_t fields, bool v4) {
  std::vector<uint8_t> bytes =
      block_of(kPlainClass, format::kKindDescriptors, size_t{fields} * format::descriptor_size(v4));
  format::bridge_descriptors(bytes.data(), bytes.size(), format::descriptor_size(v4));
  return bytes;
}

std::vector<uint8_t> settings_block() {
  std::vector<uint8_t> bytes = block_of(format::kSettingsClass, format::kKindSettings,
                                        format::kSettingsMinUsed - format::kHeaderSize);
  const format::Settings settings;
  bytes[format::kSetCurrencyChar] = settings.currency_char;
  bytes[format::kSetCurrencyPos] = settings.currency_pos;
  bytes[format::kSetCurrencySpace] = settings.currency_space;
  bytes[format::kSetMoneyDecimals] = static_cast<uint8_t>(settings.money_decimals + 1);
  bytes[format::kSetDecimalStyle] = settings.decimal_style;
  bytes[format::kSetTimeStyle] = settings.time_style;
  bytes[format::kSetDateStyle] = settings.date_style;
  return bytes;
}

}  // namespace

std::vector<uint8_t> made_blocks(uint8_t kind, uint32_t fields, bool v4) {
  switch (kind) {
    case format::kKindVersion: return version_block(v4);
    case format::kKindNamesV3:
    case format::kKindNamesV4: return v4 ? names_v4_block(fields) : names_v3_blocks(fields);
    case format::kKindDescriptors: return descriptor_block(fields, v4);
    default: return settings_block();
  }
}

}  // namespace qad::host
