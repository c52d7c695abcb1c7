// Field descriptors: the type and format bytes of each kind of field and
// where the descriptor block puts them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "model_reader.h"
#include "qad_format.h"
#include "qad_writer.h"

namespace qad::writer {
namespace {

// type_byte and format_code are the bytes the field must carry; type, decimals and thousands are
// what decoding those two bytes must give back.
struct KindCase {
  const char* label;
  Field field;
  uint8_t type_byte;
  uint8_t format_code;
  uint16_t type;
  uint8_t decimals;
  uint8_t thousands;
};

// Plain numbers with 1 to 7 decimals use code decimals + 5, so 7 gives 12. Code 5 means decimals
// as stored, which is why 0 decimals has code 4. Grouped numbers use decimals + 15. The numeric
// rows set raw codes: for code 2 the decimals are 253, the byte form of 2 - 5 = -3.
const KindCase kKindCases[] = {
    {"text", Field::text("t"), 0x00, 0, format::TYPE_TEXT, 0, 0},
    {"text2", Field::text2("t"), 0x20, 0, format::TYPE_TEXT2, 0, 0},
    {"number 0", Field::number("n", 0, false), 0x10, 4, format::TYPE_NUMBER, 0, 0},
    {"number 1", Field::number("n", 1, false), 0x10, 6, format::TYPE_NUMBER, 1, 0},
    {"number 7", Field::number("n", 7, false), 0x10, 12, format::TYPE_NUMBER, 7, 0},
    {"number as stored", Field::number("n", format::kDecimalsAsStored, false), 0x10, 5,
     format::TYPE_NUMBER, 127, 0},
    {"grouped 0", Field::number("n", 0, true), 0x10, 15, format::TYPE_NUMBER, 0, 1},
    {"grouped 2", Field::number("n", 2, true), 0x10, 17, format::TYPE_NUMBER, 2, 1},
    {"grouped 7", Field::number("n", 7, true), 0x10, 22, format::TYPE_NUMBER, 7, 1},
    {"money", Field::money("m", false), 0x10, 13, format::TYPE_MONEY, 0, 0},
    {"grouped money", Field::money("m", true), 0x10, 23, format::TYPE_MONEY, 0, 1},
    {"date", Field::date("d"), 0x10, 24, format::TYPE_DATE, 0, 0},
    {"time", Field::time("t"), 0x10, 25, format::TYPE_TIME, 0, 0},
    {"numeric 31", Field::numeric("x", 31), 0x10, 31, format::TYPE_TIME, 0, 0},
    {"numeric 2", Field::numeric("x", 2), 0x10, 2, format::TYPE_NUMBER, 253, 0},
    {"numeric 14", Field::numeric("x", 14), 0x10, 14, format::TYPE_MONEY, 0, 0},
};

// Checks both directions, from the kind to its bytes and from the bytes back to the kind, so that
// an error shared by a builder and its table row still shows in the decoded values.
TEST(Fields, EachKindHasTheBytesThatDecodeToIt) {
  for (const KindCase& c : kKindCases) {
    EXPECT_EQ(c.field.type_byte, c.type_byte) << c.label;
    EXPECT_EQ(c.field.format_byte, c.format_code) << c.label;
    const format::DecodedField d = format::decode_field(c.field.type_byte, c.field.format_byte);
    EXPECT_EQ(d.type, c.type) << c.label;
    EXPECT_EQ(d.decimals, c.decimals) << c.label;
    EXPECT_EQ(d.thousands, c.thousands) << c.label;
    EXPECT_FALSE(c.field.no_name) << c.label;
  }
}

// Eight decimals would run into other kinds: 8 + 5 = 13 is the code of money, and grouped 8 + 15 =
// 23 that of grouped money. Decimals as stored exist only without grouping.
TEST(Fields, ImpossibleDecimalsAreRefused) {
  EXPECT_THROW(Field::number("n", 8, false), std::invalid_argument);
  EXPECT_THROW(Field::number("n", -1, true), std::invalid_argument);
  EXPECT_THROW(Field::number("n", format::kDecimalsAsStored, true), std::invalid_argument);
}

TEST(Fields, AlignmentReplacesOnlyTheAlignmentBits) {
  struct Case {
    uint8_t bits;
    uint8_t decoded_align;
  };
  // Bits of 0x00 decode to the same alignment as the right-aligned bits.
  const Case cases[] = {{format::kFormatAlignLeft, 0},
                        {format::kFormatAlignRight, 1},
                        {format::kFormatAlignCenter, 2},
                        {0x00, 1}};
  for (const Case& c : cases) {
    // Centre is set first, so bits that were merely added to the old ones would show. The code 17,
    // grouped with 2 decimals, must survive both calls.
    Field field = Field::number("n", 2, true).align(format::kFormatAlignCenter).align(c.bits);
    EXPECT_EQ(field.format_byte, 17 | c.bits) << int{c.bits};
    EXPECT_EQ(format::decode_field(field.type_byte, field.format_byte).align, c.decoded_align);
  }
  // Bits outside the mask are dropped on both sides: align keeps the alignment bits only, and
  // numeric keeps the code bits only.
  EXPECT_EQ(Field::date("d").align(0xFF).format_byte, format::kCodeDate | format::kFormatAlignMask);
  EXPECT_EQ(Field::numeric("x", 0xFF).format_byte, format::kFormatCodeMask);
}

// Adds one record of empty values, because the model's open succeeds only when it finds a record
// block. The record is sized from db.fields, since `fields` has been moved from by then.
Database with_fields(int version, std::vector<Field> fields) {
  Database db;
  db.version = version;
  db.fields = std::move(fields);
  db.records = {std::vector<std::string>(db.fields.size())};
  return db;
}

// Returns a reference into `blocks`, so the vector has to outlive it; a temporary would leave it
// dangling. A missing kind throws, which fails the test at once.
const Block& block_of_kind(const std::vector<Block>& blocks, uint8_t kind) {
  for (const Block& block : blocks)
    if (block.kind == kind) return block;
  throw std::logic_error("no such block");
}

TEST(Descriptors, EachFieldGetsOneDescriptorOfTheVersionsSize) {
  const std::vector<Field> fields = {Field::text("a"), Field::money("b", true).align(0x40),
                                     Field::time("c").unnamed(), Field::text2("d").unnamed()};
  for (int version : {3, 4}) {
    const size_t size = version == 4 ? format::kDescSizeV4 : format::kDescSizeV3;
    const Image image = write(with_fields(version, fields));
    const std::vector<Block> blocks = build_blocks(with_fields(version, fields));
    const Block& desc = block_of_kind(blocks, format::kKindDescriptors);
    EXPECT_LE(desc.block_class, format::kDescriptorsMaxClass);
    ASSERT_EQ(desc.payload.size(), fields.size() * size) << "version " << version;
    for (size_t i = 0; i < fields.size(); ++i) {
      for (size_t b = 0; b < size; ++b) {
        // Any byte that none of the conditions below names must be zero. The two no-name marks are
        // expected only in fields that are unnamed.
        uint8_t want = 0;
        if (b == format::kDescTypeByte) want = fields[i].type_byte;
        if (b == format::kDescFormatByte) want = fields[i].format_byte;
        if (fields[i].no_name && b == format::kDescNoNameByte2) want = format::kNoNameMark2;
        if (fields[i].no_name && b == format::kDescNoNameByte4) want = format::kNoNameMark4;
        EXPECT_EQ(desc.payload[i * size + b], want)
            << "version " << version << " field " << i << " byte " << b;
      }
    }
    // The payload check above looks at one block by itself; this one reads the complete image, so
    // it also covers how the block is found and how its fields are counted.
    model::File file(image.bytes);
    const model::Opened db = model::open(file);
    ASSERT_TRUE(db.ok);
    EXPECT_EQ(db.field_count, 4);
    ASSERT_EQ(db.fields.size(), 4u);
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(db.fields[i].type_byte, fields[i].type_byte);
      EXPECT_EQ(db.fields[i].format_byte, fields[i].format_byte);
      EXPECT_EQ(db.fields[i].no_name, fields[i].no_name);
    }
  }
}

// The counts lie around the reader's table of 200 descriptors. field_count comes from the used
// size of the block and not from that table, so 450 fields must give 450 although only 200
// descriptors are kept.
TEST(Descriptors, FieldCountFollowsTheDescriptorCount) {
  for (int version : {3, 4}) {
    for (size_t count : {0u, 1u, 199u, 200u, 201u, 450u}) {
      std::vector<Field> fields;
      for (size_t i = 0; i < count; ++i)
        fields.push_back(Field::number(std::to_string(i), 1, false));
      model::File file(write(with_fields(version, fields)).bytes);
      const model::Opened db = model::open(file);
      ASSERT_TRUE(db.ok) << "version " << version << " count " << count;
      EXPECT_EQ(db.field_count, static_cast<int>(count)) << "version " << version;
    }
  }
}

}  // namespace
}  // namespace qad::writer
