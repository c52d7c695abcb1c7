// Version-3 names blocks, read back through the model of the scanning reader
// with its count, its consumed bytes and its follow-on into the next block.
#include <gtest/gtest.h>

#include <stdexcept>

#include "model_reader.h"
#include "qad_format.h"
#include "qad_writer.h"

namespace qad::writer {
namespace {

// Checks the version-3 names blocks on two levels: exact payload bytes and counts from
// build_blocks, and the names the model reader gets back from the serialized chain. Field lists
// come from the test itself or from fields_of_lengths, v3 wraps them in a one-record database with
// a chosen block capacity, and names_blocks picks the names blocks out of the result. An entry is
// the marker, a length byte, the six-byte gap and the name, and a block may end only right after a
// marker. Some tests alter the built blocks before serializing them, to pin down what the reader
// accepts.
const std::vector<uint8_t> kEntryGap = {0, 0, 0, 0, 0, 0};

// Capacity is a threshold, not a hard limit: a block closes after the first marker whose end in
// the payload reaches it, and 0 asks for no such split. The record is sized from db.fields because
// the parameter has already been moved from.
Database v3(std::vector<Field> fields, size_t capacity) {
  Database db;
  db.version = 3;
  db.fields = std::move(fields);
  db.names_v3_block_capacity = capacity;
  db.records = {std::vector<std::string>(db.fields.size(), "v")};
  return db;
}

// Keeps chain order, so index 0 is the block with the lead-in and later ones are its follow-ons.
// The results are copies; tests that alter blocks must index the full list instead.
std::vector<Block> names_blocks(const std::vector<Block>& blocks) {
  std::vector<Block> names;
  for (const Block& block : blocks)
    if (block.kind == format::kKindNamesV3) names.push_back(block);
  return names;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

const std::vector<uint8_t> kMarker(std::begin(format::kNameMarker), std::end(format::kNameMarker));
// Stands only before the first marker of the first names block; follow-on blocks begin inside an
// entry and have none.
const std::vector<uint8_t> kLeadIn(5, 0);

// An unnamed field is expected as an empty string at its own place, so the names stay in step with
// the fields although the block stores no entry for it.
std::vector<std::string> expected_names(const std::vector<Field>& fields) {
  std::vector<std::string> names;
  for (const Field& field : fields) names.push_back(field.no_name ? "" : field.name);
  return names;
}

TEST(NamesV3, OneBlockHoldsEntriesAfterAFreeLeadIn) {
  const std::vector<Field> fields = {Field::text("Name"), Field::text("x").unnamed(),
                                     Field::text("Ab")};
  const std::vector<Block> names = names_blocks(build_blocks(v3(fields, 0)));
  ASSERT_EQ(names.size(), 1u);
  const Block& block = names[0];
  EXPECT_EQ(block.block_class, format::kNamesV3MinClass);
  EXPECT_EQ(block.header_byte8, 0);
  EXPECT_EQ(block.header_byte9, 0);
  // The unnamed "x" leaves no trace here: the entry for "Ab" follows directly on the bytes of
  // "Name".
  EXPECT_EQ(block.payload, concat({kLeadIn,
                                   kMarker,
                                   {4},
                                   kEntryGap,
                                   bytes_of("Name"),
                                   kMarker,
                                   {2},
                                   kEntryGap,
                                   bytes_of("Ab")}));
  EXPECT_FALSE(block.used.has_value());  // the true used length
  const model::ReadBack back = model::read_back(write(v3(fields, 0)).bytes);
  ASSERT_TRUE(back.db.ok);
  EXPECT_EQ(back.names, expected_names(fields));
}

// Each block ends after a marker, with a count one below the bytes scanned,
// and the next block's header byte 8 is that entry's length byte.
TEST(NamesV3, EntriesStraddleAfterTheirMarker) {
  const std::vector<Field> fields = {Field::text("Name"), Field::text("Ab")};
  // With capacity 1 every marker reaches the threshold, so two names give three blocks: lead-in
  // and marker, the rest of "Name" and a marker, the rest of "Ab".
  const std::vector<Block> names = names_blocks(build_blocks(v3(fields, 1)));
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].payload, concat({kLeadIn, kMarker}));
  // The scan covers the last three header bytes as well as the payload: 3 + 5 + 3 = 11 bytes,
  // stored as 10.
  EXPECT_EQ(names[0].used, 3 + 5 + 3 - 1);
  EXPECT_EQ(names[1].header_byte8, 4);
  // Only four of the six gap bytes are in the payload. The length byte takes header byte 8 and the
  // other two gap bytes fall on the header bytes after it.
  EXPECT_EQ(names[1].payload, concat({{0, 0, 0, 0}, bytes_of("Name"), kMarker}));
  EXPECT_EQ(names[1].used, 3 + 11 - 1);
  EXPECT_EQ(names[2].header_byte8, 2);
  EXPECT_EQ(names[2].payload, concat({{0, 0, 0, 0}, bytes_of("Ab")}));
  // No marker ends the last block, so it has no scan count of its own and keeps its ordinary used
  // length.
  EXPECT_FALSE(names[2].used.has_value());
  for (const Block& block : names) EXPECT_GE(block.block_class, format::kNamesV3MinClass);

  const model::ReadBack back = model::read_back(write(v3(fields, 1)).bytes);
  ASSERT_TRUE(back.db.ok);
  EXPECT_EQ(back.names, expected_names(fields));
}

// Builds one text field per length, with contents that would mislead a reader searching for
// markers inside names.
std::vector<Field> fields_of_lengths(const std::vector<size_t>& lengths, size_t unnamed_every) {
  std::vector<Field> fields;
  for (size_t i = 0; i < lengths.size(); ++i) {
    // Names made of marker bytes show that only the scanned bytes can hold a marker.
    std::string name(lengths[i], static_cast<char>("\x01\x00\xFA"[i % 3]));
    // A changing first letter tells neighbouring names apart; a name of length 1 is just that
    // letter, without any filler byte.
    if (!name.empty()) name[0] = static_cast<char>('A' + i % 26);
    fields.push_back(Field::text(name));
    // Zero switches this off, and is tested first so that the modulo never divides by zero. With 3
    // the fields at index 2, 5 and 8 become unnamed; with 1 all of them do.
    if (unnamed_every && i % unnamed_every == unnamed_every - 1) fields.back().unnamed();
  }
  return fields;
}

// Sweeping the capacity moves the split across each marker in turn, so names of 0, 1 and 255
// bytes, the last being the largest a length byte holds, get read both within a block and across
// two.
TEST(NamesV3, EveryCapacityReadsBackEveryName) {
  struct Case {
    const char* label;
    std::vector<size_t> lengths;
    size_t unnamed_every;
  };
  const Case cases[] = {
      {"one empty", {0}, 0},
      {"short", {1, 1, 1, 1, 1, 1, 1, 1}, 0},
      {"mixed", {0, 1, 39, 40, 255, 1, 0, 40}, 0},
      {"mixed with unnamed", {0, 1, 39, 40, 255, 1, 0, 40, 39}, 3},
      {"unnamed first", {5, 0, 255, 255}, 1},
      {"long", {255, 255, 255}, 0},
  };
  for (const Case& c : cases) {
    const std::vector<Field> fields = fields_of_lengths(c.lengths, c.unnamed_every);
    for (size_t capacity = 0; capacity <= 60; ++capacity) {
      const Database db = v3(fields, capacity);
      const std::vector<Block> blocks = build_blocks(db);
      const model::ReadBack back = model::read_back(serialize(blocks).bytes);
      ASSERT_TRUE(back.db.ok) << c.label << " capacity " << capacity;
      EXPECT_EQ(back.db.field_count, static_cast<int>(fields.size()))
          << c.label << " capacity " << capacity;
      EXPECT_EQ(back.names, expected_names(fields)) << c.label << " capacity " << capacity;
      // The records come after the names blocks in the chain, so reading them back shows that the
      // reader also found its way past the last follow-on.
      EXPECT_EQ(back.records, db.records) << c.label << " capacity " << capacity;
    }
  }
}

TEST(NamesV3, CapacityDecidesHowManyBlocksTheNamesSpan) {
  struct Case {
    size_t capacity;
    size_t blocks;
  };
  // Entries of 3 + 7 + 10 bytes. In the first block (lead-in 5) markers end at
  // payload 8, 28, 48, 68; a follow-on block starts with the 14 payload bytes
  // of the entry it continues, so its markers end at 17, 37.
  const Case cases[] = {{0, 1},  {69, 1}, {68, 2}, {29, 2}, {28, 3},
                        {18, 3}, {17, 4}, {9, 4},  {8, 5},  {1, 5}};
  const std::vector<Field> fields = fields_of_lengths({10, 10, 10, 10}, 0);
  for (const Case& c : cases) {
    const Database db = v3(fields, c.capacity);
    const std::vector<Block> blocks = build_blocks(db);
    EXPECT_EQ(names_blocks(blocks).size(), c.blocks) << "capacity " << c.capacity;
    const model::ReadBack back = model::read_back(serialize(blocks).bytes);
    ASSERT_TRUE(back.db.ok);
    EXPECT_EQ(back.names, expected_names(fields)) << "capacity " << c.capacity;
  }
}

// The first names block needs a high enough class or one of two marking bytes. Both bytes lie in
// the free lead-in, so setting them leaves the entries untouched.
TEST(NamesV3, LowerClassFirstBlockPassesByItsMarkingBytes) {
  struct Case {
    const char* label;
    uint32_t byte;
    uint8_t value;
    bool opens;
  };
  // The last case puts the value meant for byte 14 into byte 15: each value counts only at its own
  // position.
  const Case cases[] = {{"byte 14", format::kNamesV3AltByte14, format::kNamesV3Alt14Value, true},
                        {"byte 15", format::kNamesV3AltByte15, format::kNamesV3Alt15Value, true},
                        {"unmarked", format::kNamesV3AltByte15, format::kNamesV3Alt14Value, false}};
  const std::vector<Field> fields = fields_of_lengths({3, 0, 40}, 0);
  for (const Case& c : cases) {
    std::vector<Block> blocks = build_blocks(v3(fields, 0));
    // Index 1 is the first names block, since the version block stands at index 0.
    blocks[1].block_class = 3;
    blocks[1].payload[c.byte - format::kHeaderSize] = c.value;
    const model::ReadBack back = model::read_back(serialize(blocks).bytes);
    ASSERT_EQ(back.db.ok, c.opens) << c.label;
    if (c.opens) {
      EXPECT_EQ(back.names, expected_names(fields)) << c.label;
    }
  }
  // Follow-on blocks keep their own class, so a marked first block still leads to them.
  std::vector<Block> blocks = build_blocks(v3(fields, 1));
  blocks[1].block_class = 0;
  blocks[1].payload[format::kNamesV3AltByte14 - format::kHeaderSize] = format::kNamesV3Alt14Value;
  EXPECT_EQ(model::read_back(serialize(blocks).bytes).names, expected_names(fields));
}

// The names must lie in adjacent blocks. The reader stops at the foreign block and lowers the
// field count to the names it has, though the descriptors still cover three fields.
TEST(NamesV3, ABlockBetweenNamesBlocksEndsTheNames) {
  const std::vector<Field> fields = fields_of_lengths({10, 10, 10}, 0);
  std::vector<Block> blocks = build_blocks(v3(fields, 30));
  ASSERT_EQ(names_blocks(blocks).size(), 2u);
  Block foreign;
  foreign.kind = 3;
  // Position 2 is between the two names blocks. The third entry's marker ends the first of them,
  // but its length byte is in the header of the second, so that entry is lost whole.
  blocks.insert(blocks.begin() + 2, foreign);
  const model::ReadBack back = model::read_back(serialize(blocks).bytes);
  ASSERT_TRUE(back.db.ok);
  // Markers end at payload 8, 28 and 48: the first block holds two whole entries.
  EXPECT_EQ(back.db.field_count, 2);
  EXPECT_EQ(back.names, (std::vector<std::string>{fields[0].name, fields[1].name}));
}

TEST(NamesV3, NamesTooManyForOneBlockAreSplitAnyway) {
  // Each entry takes 3 + 7 + 200 bytes, 84,000 in all. Capacity 0 keeps short lists in one block,
  // but here the writer has to split on its own.
  std::vector<size_t> lengths(400, 200);
  const std::vector<Field> fields = fields_of_lengths(lengths, 0);
  const Database db = v3(fields, 0);
  const std::vector<Block> blocks = build_blocks(db);
  EXPECT_GT(names_blocks(blocks).size(), 2u);
  const model::ReadBack back = model::read_back(serialize(blocks).bytes);
  ASSERT_TRUE(back.db.ok);
  EXPECT_EQ(back.db.field_count, 400);
  EXPECT_EQ(back.names, expected_names(fields));
}

// 256 does not fit the one-byte length, so the build throws rather than cut the name. The same
// name on an unnamed field passes, because no entry is written for it.
TEST(NamesV3, NameLongerThanItsLengthByteIsRefused) {
  EXPECT_THROW(build_blocks(v3({Field::text(std::string(256, 'n'))}, 0)), std::length_error);
  EXPECT_NO_THROW(build_blocks(v3({Field::text(std::string(256, 'n')).unnamed()}, 0)));
}

}  // namespace
}  // namespace qad::writer
