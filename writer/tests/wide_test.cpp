// Databases of more fields than one block's length can describe: the
// descriptors run on past bridges in their unread bytes, and a reader that
// follows the format gets every field, name and value back.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "model_reader.h"
#include "qad_format.h"
#include "qad_writer.h"

namespace qad::writer {
namespace {

Field field_of_kind(size_t i) {
  const std::string name = "f" + std::to_string(i);
  switch (i % 4) {
    case 0: return Field::text(name);
    case 1: return Field::number(name, 2, true).align(format::kFormatAlignCenter);
    case 2: return Field::date(name);
    default: return Field::text2(name);
  }
}

Database wide(int version, size_t fields) {
  Database db;
  db.version = version;
  for (size_t i = 0; i < fields; ++i) db.fields.push_back(field_of_kind(i));
  for (int r = 0; r < 2; ++r) {
    std::vector<std::string> values;
    for (size_t i = 0; i < fields; ++i) values.push_back(std::to_string(r * 7 + i % 97));
    db.records.push_back(values);
  }
  return db;
}

// Every header of the chain, up to the end mark.
std::vector<format::BlockHeader> chain_of(const std::vector<uint8_t>& bytes) {
  std::vector<format::BlockHeader> chain;
  for (uint32_t pos = format::kChainStart; pos + format::kHeaderSize <= bytes.size();) {
    format::HeaderBytes header;
    std::copy_n(bytes.begin() + pos, header.size(), header.begin());
    const format::BlockHeader h = format::parse_header(pos, header);
    if (h.length <= 0) break;
    chain.push_back(h);
    pos += static_cast<uint32_t>(h.length);
  }
  return chain;
}

TEST(Wide, EveryFieldReadsBackThroughTheBridgedDescriptors) {
  for (const int version : {3, 4})
    for (const size_t fields : {size_t{201}, size_t{1024}, max_fields(version)}) {
      SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(fields));
      const Database db = wide(version, fields);
      const Image image = write(db);
      const model::ReadBack back = model::read_back(image.bytes);
      ASSERT_TRUE(back.db.ok);
      EXPECT_EQ(back.db.field_count, static_cast<int>(fields));
      ASSERT_EQ(back.names.size(), fields);
      EXPECT_EQ(back.names.back(), db.fields.back().name);
      EXPECT_EQ(back.records, db.records);

      // The descriptors lie one after another from the block's byte 11,
      // every byte a reader takes as written, bridges or not.
      const uint16_t size = version == 4 ? format::kDescSizeV4 : format::kDescSizeV3;
      const std::vector<format::BlockHeader> chain = chain_of(image.bytes);
      const auto desc = std::find_if(chain.begin(), chain.end(), [](const format::BlockHeader& h) {
        return h.kind == format::kKindDescriptors;
      });
      ASSERT_NE(desc, chain.end());
      EXPECT_EQ(desc->used, format::kHeaderSize + fields * size);
      for (size_t i = 0; i < fields; ++i) {
        const size_t at = desc->pos + format::kHeaderSize + i * size;
        ASSERT_EQ(image.bytes[at + format::kDescTypeByte], db.fields[i].type_byte) << i;
        ASSERT_EQ(image.bytes[at + format::kDescFormatByte], db.fields[i].format_byte) << i;
        ASSERT_EQ(image.bytes[at + format::kDescNoNameByte2], 0) << i;
      }
      // Past the descriptors the chain goes on with the settings block.
      const auto settings = std::find_if(desc, chain.end(), [](const format::BlockHeader& h) {
        return h.key() == format::kSettingsKey;
      });
      ASSERT_NE(settings, chain.end());
      EXPECT_EQ(settings->pos, desc->used_end());
      EXPECT_EQ(image.record_pos.size(), 2u);
    }
}

TEST(Wide, MoreFieldsThanADescriptorBlockCanUseAreRefused) {
  for (const int version : {3, 4}) {
    EXPECT_THROW(build_blocks(wide(version, max_fields(version) + 1)), std::length_error)
        << "version " << version;
  }
  EXPECT_EQ(max_fields(4), 2047u);
  EXPECT_EQ(max_fields(3), 2184u);
}

}  // namespace
}  // namespace qad::writer
