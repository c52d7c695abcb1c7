// The block chain as laid out in a file: headers, positions, the end of the
// chain, and what edits of the block list do to it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "model_reader.h"
#include "qad_format.h"
#include "qad_writer.h"

namespace qad::writer {
namespace {

// Reads low byte first, so bytes 34 12 give 0x1234, the order put_u16_at writes.
uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Three fields of different kinds and two records. Tests below rely on there being two records and
// on their block positions.
Database sample(int version) {
  Database db;
  db.version = version;
  db.fields = {Field::text("Name"), Field::number("Count", 0, false), Field::date("Born")};
  db.records = {{"Ann", "12", "1995/03/05"}, {"Bob", "7", "2004/11/23"}};
  return db;
}

TEST(Chain, BlocksComeInReadingOrderWithTheirClasses) {
  struct Case {
    int version;
    // Expected class and kind of each block, in chain order.
    std::vector<std::pair<uint8_t, uint8_t>> class_kind;
  };
  // The versions differ in the second block alone, the names: class 0, kind 25 in version 4 and
  // class 8, kind 2 in version 3. The two {0, 1} pairs at the end are the sample's two records.
  const Case cases[] = {
      {4, {{0, 8}, {0, 25}, {0, 7}, {1, 4}, {0, 1}, {0, 1}}},
      {3, {{0, 8}, {8, 2}, {0, 7}, {1, 4}, {0, 1}, {0, 1}}},
  };
  for (const Case& c : cases) {
    const std::vector<Block> blocks = build_blocks(sample(c.version));
    // Has to stop the test on a mismatch, since the loop indexes both lists by the same number.
    ASSERT_EQ(blocks.size(), c.class_kind.size()) << "version " << c.version;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].block_class, c.class_kind[i].first)
          << "version " << c.version << " #" << i;
      EXPECT_EQ(blocks[i].kind, c.class_kind[i].second) << "version " << c.version << " #" << i;
    }
  }
}

// Checks the header fields against the positions serialize() reports, so that a reader adding up
// lengths lands on the next header.
TEST(Chain, HeadersLinkEveryBlockToTheNextAndTheChainEnds) {
  const std::vector<Block> blocks = build_blocks(sample(4));
  const Image image = serialize(blocks);
  ASSERT_EQ(image.block_pos.size(), blocks.size());
  EXPECT_EQ(image.block_pos.front(), format::kChainStart);
  for (size_t i = 0; i < format::kChainStart; ++i) ASSERT_EQ(image.bytes[i], 0) << "byte " << i;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const uint32_t pos = image.block_pos[i];
    // The last block has no successor, so its length must lead to the end-of-chain header instead.
    const uint32_t next = i + 1 < blocks.size() ? image.block_pos[i + 1] : image.end_pos;
    EXPECT_EQ(u16_at(image.bytes, pos + format::kHeaderLength), next - pos) << "block " << i;
    // The used length leaves out padding, so it is compared with header plus payload, not with the
    // distance to the next block.
    EXPECT_EQ(u16_at(image.bytes, pos + format::kHeaderUsed),
              format::kHeaderSize + blocks[i].payload.size());
    EXPECT_EQ(image.bytes[pos + format::kHeaderClass], blocks[i].block_class);
    EXPECT_EQ(image.bytes[pos + format::kHeaderKind], blocks[i].kind);
    EXPECT_TRUE(std::equal(blocks[i].payload.begin(), blocks[i].payload.end(),
                           image.bytes.begin() + pos + format::kHeaderSize));
  }
  EXPECT_EQ(image.bytes.size(), image.end_pos + format::kHeaderSize);
  EXPECT_EQ(u16_at(image.bytes, image.end_pos + format::kHeaderLength), 0);
  // Four blocks come before the records, which are therefore blocks 4 and 5.
  EXPECT_EQ(image.record_pos, (std::vector<uint32_t>{image.block_pos[4], image.block_pos[5]}));
}

TEST(Chain, WithoutEndOfChainTheImageStopsAfterTheLastBlock) {
  const Image image = serialize(build_blocks(sample(4)), false);
  EXPECT_EQ(image.end_pos, image.bytes.size());
}

// Serializes the same block with true and with false header lengths, each followed by a second
// block whose position shows whether the layout moved.
TEST(Chain, HeaderOverridesLieWithoutMovingTheNextBlock) {
  Block block;
  block.block_class = 0x21;
  block.kind = 0x33;
  block.payload = {1, 2, 3};
  block.padding = 4;
  block.header_byte8 = 0xA8;
  block.header_byte9 = 0xA9;
  // Copied once the other members are set, so the two blocks differ in length and used alone.
  Block lying = block;
  // As a signed 16-bit value, -2 has the same bytes as the 0xFFFE given for used.
  lying.length = -2;
  lying.used = 0xFFFE;
  Block after;
  after.kind = 0x44;

  const Image natural = serialize({block, after});
  const Image lied = serialize({lying, after});
  const uint32_t pos = format::kChainStart;
  EXPECT_EQ(u16_at(natural.bytes, pos + format::kHeaderLength), 11 + 3 + 4);
  EXPECT_EQ(u16_at(natural.bytes, pos + format::kHeaderUsed), 11 + 3);
  EXPECT_EQ(u16_at(lied.bytes, pos + format::kHeaderLength), 0xFFFE);
  EXPECT_EQ(u16_at(lied.bytes, pos + format::kHeaderUsed), 0xFFFE);
  for (const Image* image : {&natural, &lied}) {
    // In both images the second block starts 18 bytes on, after 11 header, 3 payload and 4 padding
    // bytes.
    EXPECT_EQ(image->block_pos[1], pos + 11 + 3 + 4);
    EXPECT_EQ(image->bytes[pos + format::kHeaderFree], 0xA8);
    EXPECT_EQ(image->bytes[pos + format::kHeaderFree + 1], 0xA9);
    EXPECT_EQ(image->bytes[image->block_pos[1] + format::kHeaderKind], 0x44);
    // The payload takes block bytes 11 to 13, so the padding is at 14 to 17.
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(image->bytes[pos + 14 + k], 0) << "padding " << k;
  }
}

TEST(Chain, ForeignBlocksAnywhereArePassedOver) {
  Block special;
  special.kind = format::kKindSpecial31;
  special.payload.assign(20, 0x01);
  Block other;
  other.block_class = 9;
  other.kind = 3;
  other.padding = 7;
  for (int version : {3, 4}) {
    const Database db = sample(version);
    std::vector<Block> blocks = build_blocks(db);
    // Runs from the back so that an insertion shifts only blocks already handled. With six blocks,
    // special goes before blocks 5, 3 and 1, and other before 4, 2 and 0.
    for (size_t at = blocks.size(); at-- > 0;) {
      blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at), at % 2 ? special : other);
    }
    // Puts a foreign block after the last record too, so the reader meets one right before the end
    // of the chain.
    blocks.push_back(special);
    const Image image = serialize(blocks);
    ASSERT_EQ(image.record_pos.size(), 2u);
    const model::ReadBack back = model::read_back(image.bytes);
    ASSERT_TRUE(back.db.ok) << "version " << version;
    EXPECT_EQ(back.names, (std::vector<std::string>{"Name", "Count", "Born"}));
    EXPECT_EQ(back.records, db.records);
    // The reader must report the first real record, not the foreign block inserted before it.
    EXPECT_EQ(back.db.record_pos, image.record_pos.front());
  }
}

TEST(Chain, EveryRequiredBlockIsFoundByItsKeyAlone) {
  const uint8_t required_kinds[] = {format::kKindVersion,  format::kKindNamesV3,
                                    format::kKindNamesV4,  format::kKindDescriptors,
                                    format::kKindSettings, format::kKindRecord};
  for (int version : {3, 4}) {
    const std::vector<Block> blocks = build_blocks(sample(version));
    // The unedited chain must read well first; otherwise the failures expected below would prove
    // nothing about the block left out.
    ASSERT_TRUE(model::read_back(serialize(blocks).bytes).db.ok) << "version " << version;
    for (uint8_t kind : required_kinds) {
      std::vector<Block> edited;
      // Drops all blocks of the kind at once, so for the record kind both records go.
      for (const Block& block : blocks)
        if (block.kind != kind) edited.push_back(block);
      // The list holds the names kinds of both versions, and a chain has just one of them. For the
      // other nothing was removed, so no failure is to be expected.
      if (edited.size() == blocks.size()) continue;
      EXPECT_FALSE(model::read_back(serialize(edited).bytes).db.ok)
          << "version " << version << " without kind " << int{kind};
    }
  }
}

TEST(Chain, TruncatedImageEndsTheChainEarly) {
  const Database db = sample(4);
  Image image = write(db);
  // Cuts inside the second record's header, right before its length bytes. The first record is
  // complete and must still be read.
  image.bytes.resize(image.record_pos[1] + format::kHeaderLength);
  const model::ReadBack back = model::read_back(image.bytes);
  ASSERT_TRUE(back.db.ok);
  EXPECT_EQ(back.records, (std::vector<std::vector<std::string>>{db.records[0]}));
}

TEST(Chain, BlockTooLongForItsHeaderIsRefused) {
  Database db = sample(4);
  // The value alone has 11 + 32767 = 32778 bytes, more than a signed 16-bit length can express, so
  // build_blocks() itself has to refuse it.
  db.records.push_back({std::string(format::kHeaderSize + 32767, 'x'), "", ""});
  EXPECT_THROW(build_blocks(db), std::length_error);
  Block huge;
  huge.payload.assign(40000, 0);
  EXPECT_THROW(serialize({huge}), std::length_error);
  huge.length = 100;  // an explicit lie is the caller's business
  // The lie changes the header and not the layout: the whole payload is written between the
  // block's 11 header bytes and the 11 of the end of the chain.
  EXPECT_EQ(serialize({huge}).bytes.size(), format::kChainStart + 11 + 40000 + 11);
}

TEST(Chain, SaveWritesTheImage) {
  const Image image = write(sample(3));
  const std::string path = ::testing::TempDir() + "chain_save.qad";
  ASSERT_TRUE(save(image, path));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // One byte larger than the image, so a file with extra bytes at its end would give a higher read
  // count.
  std::vector<uint8_t> read(image.bytes.size() + 1);
  EXPECT_EQ(std::fread(read.data(), 1, read.size(), file), image.bytes.size());
  std::fclose(file);
  // Drops the spare byte before the contents are compared.
  read.pop_back();
  EXPECT_EQ(read, image.bytes);
  // The directory does not exist, so the open fails and save() must say so.
  EXPECT_FALSE(save(image, ::testing::TempDir() + "no/such/dir/x.qad"));
}

}  // namespace
}  // namespace qad::writer
