// The version-4 names block: an offset table counted from byte 11.
#include <gtest/gtest.h>

#include "model_reader.h"
#include "qad_format.h"
#include "qad_writer.h"

namespace qad::writer {
namespace {

// Checks the version-4 names block, where one table of two-byte offsets replaces the markers and
// length bytes of version 3. The v4 helper makes a database with one record of empty values, so
// that only the names matter. One test compares the raw table bytes; the others write a whole
// image and compare the names the model reader returns.
Database v4(std::vector<Field> fields) {
  Database db;
  db.version = 4;
  db.fields = std::move(fields);
  db.records = {std::vector<std::string>(db.fields.size())};
  return db;
}

TEST(NamesV4, TableCountsFromByteElevenAndEndsTheLastName) {
  const Image image = write(v4({Field::text("Alpha"), Field::text("Beta_two")}));
  const uint32_t pos = image.block_pos[1];
  EXPECT_EQ(image.bytes[pos + format::kHeaderKind], format::kKindNamesV4);
  // One zero byte and three offsets take 1 + 2 * 3 = 7 bytes, so "Alpha" starts at 7, "Beta_two"
  // at 7 + 5 = 12, and the closing offset is 12 + 8 = 20. Two names need three offsets, as the
  // last one gives the end of the last name.
  const std::vector<uint8_t> expected = {0x00, 7,   0,   12,  0,   20,  0,   'A', 'l', 'p',
                                         'h',  'a', 'B', 'e', 't', 'a', '_', 't', 'w', 'o'};
  const std::vector<uint8_t> bytes(
      image.bytes.begin() + pos + format::kNamesV4Base,
      image.bytes.begin() + pos + format::kNamesV4Base + expected.size());
  EXPECT_EQ(bytes, expected);
  // Comparing the low byte alone is enough here because the whole used length stays below 256.
  EXPECT_EQ(image.bytes[pos + format::kHeaderUsed], format::kNamesV4Base + expected.size());
}

TEST(NamesV4, NamesReadBack) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
  };
  std::vector<std::string> many;
  // Every fifth name is empty, so equal neighbouring offsets turn up all along a long table,
  // starting with the first field.
  for (int i = 0; i < 120; ++i) many.push_back(i % 5 ? "Field " + std::to_string(i) : "");
  const Case cases[] = {
      {"none", {}},
      {"empty ones", {"", "x", ""}},
      {"long",
       {std::string(39, 'a'), std::string(40, 'b'), std::string(255, 'c'), std::string(600, 'd')}},
      {"many", many},
  };
  for (const Case& c : cases) {
    std::vector<Field> fields;
    for (const std::string& name : c.names) fields.push_back(Field::text(name));
    const model::ReadBack back = model::read_back(write(v4(fields)).bytes);
    ASSERT_TRUE(back.db.ok) << c.label;
    EXPECT_EQ(back.names, c.names) << c.label;
  }
}

// Unlike version 3, the table has a slot for each field whatever its no-name flag, so the reader
// returns "a" here and not an empty string.
TEST(NamesV4, UnnamedFieldsKeepTheirNamesInTheTable) {
  const model::ReadBack back =
      model::read_back(write(v4({Field::text("a").unnamed(), Field::date("b")})).bytes);
  ASSERT_TRUE(back.db.ok);
  EXPECT_EQ(back.names, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace qad::writer
