// The structure recovery makes for records whose own is lost: block for
// block the bytes our writer lays out for a database of text fields named
// field_1, field_2, ..., with version-3 names that run on into further
// blocks and descriptors bridged past a header's length.
#include "made_structure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qad_blocks.h"
#include "qad_writer.h"

namespace qad::host {
namespace {

// The writer's bytes of the blocks of one kind, which lie one after another.
std::vector<uint8_t> written_blocks(uint8_t kind, uint32_t fields, bool v4) {
  writer::Database db;
  db.version = v4 ? format::kVersion4 : format::kVersion3;
  for (uint32_t i = 1; i <= fields; ++i)
    db.fields.push_back(writer::Field::text("field_" + std::to_string(i)));
  const std::vector<writer::Block> blocks = writer::build_blocks(db);
  const writer::Image image = writer::serialize(blocks);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].kind != kind) continue;
    const uint32_t end = i + 1 < blocks.size() ? image.block_pos[i + 1] : image.end_pos;
    bytes.insert(bytes.end(), image.bytes.begin() + image.block_pos[i], image.bytes.begin() + end);
  }
  return bytes;
}

TEST(MadeStructure, EqualsTheWritersBlocks) {
  struct Case {
    bool v4;
    uint32_t fields;
  };
  const Case cases[] = {
      {true, 1},  {true, 300},  {true, format::max_fields(true)},    // bridged descriptors
      {false, 1}, {false, 300}, {false, format::max_fields(false)},  // names in two blocks
  };
  const uint8_t kinds[] = {format::kKindVersion, format::kKindNamesV3, format::kKindNamesV4,
                           format::kKindDescriptors, format::kKindSettings};
  for (const Case& c : cases)
    for (const uint8_t kind : kinds) {
      const bool names = kind == format::kKindNamesV3 || kind == format::kKindNamesV4;
      if (names && (kind == format::kKindNamesV4) != c.v4) continue;
      EXPECT_EQ(made_blocks(kind, c.fields, c.v4), written_blocks(kind, c.fields, c.v4))
          << "kind " << int{kind} << ", " << c.fields << " fields, v4 " << c.v4;
    }
}

}  // namespace
}  // namespace qad::host
