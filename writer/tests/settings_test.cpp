// The version block and the settings block.
#include <gtest/gtest.h>

#include "model_reader.h"
#include "qad_format.h"
#include "qad_writer.h"

namespace qad::writer {
namespace {

// Checks the two blocks that tell a reader how to take the rest: the version block, which decides
// the names and descriptor layout, and the settings block with the display styles. Each test
// starts from this one-field, one-record database, writes it, and compares raw bytes at their
// format positions, what model::open reports, or both. With one names block the chain runs
// version, names, descriptors, settings, which is why fixed block indexes work.
Database minimal(int version) {
  Database db;
  db.version = version;
  db.fields = {Field::money("Price", false)};
  db.records = {{"1.50"}};
  return db;
}

TEST(Version, VersionByteChoosesTheLayout) {
  struct Case {
    int version;
    uint8_t names_kind;
    int desc_size;
  };
  // Version 4 alone gets the newer layout here; 0 and 255, the ends of the byte's range, are laid
  // out like 3.
  const Case cases[] = {{4, format::kKindNamesV4, format::kDescSizeV4},
                        {3, format::kKindNamesV3, format::kDescSizeV3},
                        {0, format::kKindNamesV3, format::kDescSizeV3},
                        {255, format::kKindNamesV3, format::kDescSizeV3}};
  for (const Case& c : cases) {
    const Image image = write(minimal(c.version));
    const uint32_t version_block = image.block_pos[0];
    EXPECT_EQ(image.bytes[version_block + format::kHeaderKind], format::kKindVersion);
    EXPECT_EQ(image.bytes[version_block + format::kVersionByte], c.version);
    EXPECT_EQ(image.bytes[image.block_pos[1] + format::kHeaderKind], c.names_kind) << c.version;
    model::File file(image.bytes);
    const model::Opened db = model::open(file);
    ASSERT_TRUE(db.ok) << c.version;
    EXPECT_EQ(db.desc_size, c.desc_size) << c.version;
    EXPECT_EQ(db.field_count, 1);
  }
}

TEST(Settings, EveryByteSitsWhereTheReaderTakesIt) {
  const Settings cases[] = {
      Settings{},
      Settings{'E', format::kCurrencyAfter, 1, 0, format::kDecimalComma, format::kTime12Hour,
               format::kDateIso},
      Settings{0xA3, 0, 0, 254, 0, format::kTime24HourDot, 255},
  };
  for (const Settings& s : cases) {
    Database db = minimal(4);
    db.settings = s;
    const Image image = write(db);
    const uint32_t pos = image.block_pos[3];
    EXPECT_EQ(image.bytes[pos + format::kHeaderClass], format::kSettingsClass);
    EXPECT_EQ(image.bytes[pos + format::kHeaderKind], format::kKindSettings);
    EXPECT_EQ(image.bytes[pos + format::kHeaderUsed], format::kSettingsMinUsed);
    EXPECT_EQ(image.bytes[pos + format::kSetCurrencyChar], s.currency_char);
    EXPECT_EQ(image.bytes[pos + format::kSetCurrencyPos], s.currency_pos);
    EXPECT_EQ(image.bytes[pos + format::kSetCurrencySpace], s.currency_space);
    // The stored byte is one above the setting, and the reader has to take the one off again, as
    // the read-back below expects.
    EXPECT_EQ(image.bytes[pos + format::kSetMoneyDecimals], s.money_decimals + 1);
    EXPECT_EQ(image.bytes[pos + format::kSetDecimalStyle], s.decimal_style);
    EXPECT_EQ(image.bytes[pos + format::kSetTimeStyle], s.time_style);
    EXPECT_EQ(image.bytes[pos + format::kSetDateStyle], s.date_style);

    model::File file(image.bytes);
    const model::Opened read = model::open(file);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.settings.currency_char, s.currency_char);
    EXPECT_EQ(read.settings.currency_pos, s.currency_pos);
    EXPECT_EQ(read.settings.currency_space, s.currency_space);
    EXPECT_EQ(read.settings.money_decimals, s.money_decimals);
    EXPECT_EQ(read.settings.decimal_style, s.decimal_style);
    EXPECT_EQ(read.settings.time_style, s.time_style);
    EXPECT_EQ(read.settings.date_style, s.date_style);
  }
}

// The settings block is known by its class and kind together. The decoy is a copy with the same
// kind, another class and a different date style.
TEST(Settings, AnotherClassOfKindFourIsNotTheSettingsBlock) {
  Database db = minimal(3);
  db.settings.date_style = 17;
  std::vector<Block> blocks = build_blocks(db);
  Block decoy = blocks[3];
  decoy.block_class = 2;
  decoy.payload[format::kSetDateStyle - format::kHeaderSize] = 5;
  // Placed at the front, the decoy is met before the real block, so a reader that went by kind
  // alone would return 5 and not 17. The file must also still open with the version block no
  // longer first.
  blocks.insert(blocks.begin(), decoy);
  model::File file(serialize(blocks).bytes);
  const model::Opened read = model::open(file);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.settings.date_style, 17);
}

}  // namespace
}  // namespace qad::writer
