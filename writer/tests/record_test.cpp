// Record blocks: the offset table and the stored bytes of each field.
#include <gtest/gtest.h>

#include "model_reader.h"
#include "qad_format.h"
#include "qad_writer.h"

namespace qad::writer {
namespace {

// Checks how a record's values are laid out: a zero byte, a table of two-byte offsets with one
// more entry than there are values, then the value bytes without separators. The first tests look
// at single blocks from record_block, and the later ones send whole databases through write and
// the model reader. A value's length is the difference of two neighbouring offsets, so an empty
// value repeats an offset.
TEST(Record, OffsetTableCountsFromTheFirstPayloadByte) {
  struct Case {
    std::vector<std::string> values;
    std::vector<uint8_t> payload;
  };
  // Three values need four offsets, so the data starts at 1 + 2 * 4 = 9; the ends are 12, 12 again
  // for the empty value, and 17. A record without values still has its one offset, 3.
  const Case cases[] = {
      {{"abc", "", "defgh"},
       {0x00, 0x09, 0x00, 0x0C, 0x00, 0x0C, 0x00, 0x11, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g',
        'h'}},
      {{}, {0x00, 0x03, 0x00}},
      {{""}, {0x00, 0x05, 0x00, 0x05, 0x00}},
      {{std::string("\xFF\x00", 2)}, {0x00, 0x05, 0x00, 0x07, 0x00, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    const Block block = record_block(c.values);
    EXPECT_EQ(block.kind, format::kKindRecord);
    EXPECT_EQ(block.payload, c.payload) << c.values.size() << " values";
  }
}

TEST(Record, LongOffsetsUseBothBytes) {
  const Block block = record_block({std::string(300, 'x'), "y"});
  const std::vector<uint8_t> table(block.payload.begin(), block.payload.begin() + 7);
  // The low byte comes first: the first value ends at 7 + 300 = 307, which is 0x0133, and the
  // second at 0x0134.
  EXPECT_EQ(table, (std::vector<uint8_t>{0x00, 0x07, 0x00, 0x33, 0x01, 0x34, 0x01}));
}

std::vector<Field> text_fields(size_t count) {
  std::vector<Field> fields;
  for (size_t i = 0; i < count; ++i) fields.push_back(Field::text("f" + std::to_string(i)));
  return fields;
}

TEST(Record, ValuesReadBackFieldByField) {
  struct Case {
    const char* label;
    size_t fields;
    std::vector<std::vector<std::string>> records;
  };
  std::vector<std::string> wide;
  for (int i = 0; i < 450; ++i) wide.push_back(i % 7 ? std::to_string(i * 37) : "");
  // The distinct last value shows that field 200 is really read and not filled with a neighbour's
  // value.
  std::vector<std::string> exactly200(200, "v");
  exactly200[199] = "last";
  const Case cases[] = {
      {"no fields", 0, {{}, {}}},
      {"empties", 3, {{"", "", ""}, {"a", "", "b"}}},
      {"long texts",
       2,
       {{std::string(128, 'a'), std::string(129, 'b')}, {std::string(3000, 'c'), ""}}},
      {"any byte", 1, {{std::string("\x01\x00\xFA\xFF\x07\x80", 6)}}},
      {"exactly 200", 200, {exactly200, exactly200}},
      {"beyond 200", 450, {wide, wide}},
  };
  for (int version : {3, 4}) {
    for (const Case& c : cases) {
      Database db;
      db.version = version;
      db.fields = text_fields(c.fields);
      db.records = c.records;
      const Image image = write(db);
      // Holds for records without any values too: each still gets its own block and position.
      EXPECT_EQ(image.record_pos.size(), c.records.size()) << c.label;
      const model::ReadBack back = model::read_back(image.bytes);
      ASSERT_TRUE(back.db.ok) << c.label;
      EXPECT_EQ(back.records, c.records) << c.label << " version " << version;
    }
  }
}

// The table follows the number of values in the record, not the fields of the database. One value
// takes 1 + 2 * 2 = 5 table bytes plus the 4 of "only".
TEST(Record, RecordOfAnotherWidthKeepsItsOwnTable) {
  const Block shorter = record_block({"only"});
  EXPECT_EQ(shorter.payload.size(), 5u + 4u);
  Database db;
  db.fields = text_fields(2);
  db.records = {{"a", "b", "c"}};
  const Block wider = build_blocks(db).back();
  // Three values move the data start by two bytes each, even though the database has two fields.
  // The record is the last block of the chain.
  EXPECT_EQ(wider.payload[format::kRecDataStart], format::kRecEndOffsets + 2 * 3);
}

}  // namespace
}  // namespace qad::writer
