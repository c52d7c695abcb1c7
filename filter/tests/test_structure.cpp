// Opening a database, the block chain, the field descriptors and the column
// definitions, over databases built by the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "fixtures.h"
#include "qad_proc.h"

namespace {

using qad::test::Block;
using qad::test::Database;
using qad::test::Field;
using qad::test::index_of_kind;
using qad::test::make_block;
using qad::test::small_database;
using qad::testhost::Session;
using qad::writer::build_blocks;
using qad::writer::serialize;

// The parameter is the database version, so each TEST_P on this class runs once with the version 3
// layout and once with version 4.
class BothVersions : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Versions, BothVersions, ::testing::Values(3, 4));

TEST_P(BothVersions, OpenLeavesTheReaderAtTheFirstRecord) {
  const auto image = serialize(build_blocks(small_database(GetParam())));
  Session s(image.bytes);
  ASSERT_EQ(s.open_result, 0);
  EXPECT_EQ(s.info.filter_code, 122);
  EXPECT_EQ(s.info.info_word, 1);
  EXPECT_STREQ(s.info.type_name, "Q&A Database");
  const VwSaveData saved = s.save_data();
  EXPECT_EQ(saved.record_no, 0);
  EXPECT_EQ(saved.record_pos, image.record_pos[0]);
  EXPECT_EQ(saved.next_block_pos, image.record_pos[1]);
  // The open has already consumed the header of the first record block, so the stream stands on
  // its payload while the chain already points to the second record.
  EXPECT_EQ(VwCharTell(s.chars), image.record_pos[0] + qad::format::kHeaderSize);
  EXPECT_EQ(s.proc->field_count, 3);
  EXPECT_EQ(s.proc->field_index, 3);
  EXPECT_EQ(s.proc->field_base, 0);
  EXPECT_EQ(s.proc->is_v4, GetParam() == 4 ? 1 : 0);
  EXPECT_EQ(s.proc->desc_size, GetParam() == 4 ? 32 : 30);
}

TEST_P(BothVersions, EachMissingBlockFailsTheOpenButFillsTheInfo) {
  const uint8_t names_kind =
      GetParam() == 4 ? qad::format::kKindNamesV4 : qad::format::kKindNamesV3;
  for (uint8_t kind : {qad::format::kKindVersion, names_kind, qad::format::kKindDescriptors,
                       qad::format::kKindSettings, qad::format::kKindRecord}) {
    auto blocks = build_blocks(small_database(GetParam()));
    // Removes all blocks of the kind, not just the first, so that for the record kind no later
    // record can stand in for the missing one.
    std::erase_if(blocks, [&](const Block &b) { return b.kind == kind; });
    Session s(serialize(blocks).bytes);
    EXPECT_EQ(s.open_result, VW_RESULT_NOT_A_DATABASE) << "without kind " << int(kind);
    EXPECT_STREQ(s.info.type_name, "Q&A Database");
  }
}

TEST(Open, VersionByteSelectsTheLayout) {
  for (int version : {0, 3, 4, 255}) {
    // A version-4 file but for its version byte: read as version 3, its names
    // search finds no kind-2 block and the open fails, which shows the layout chosen.
    auto blocks = build_blocks(small_database(4));
    // Format offsets count from the start of a block, but payload begins after the header, so the
    // header size is taken off to index it. The same subtraction recurs wherever a payload byte is
    // patched below.
    blocks[index_of_kind(blocks, qad::format::kKindVersion)]
        .payload[qad::format::kVersionByte - qad::format::kHeaderSize] =
        static_cast<uint8_t>(version);
    Session s(serialize(blocks).bytes);
    EXPECT_EQ(s.open_result, version == 4 ? VW_RESULT_OK : VW_RESULT_NOT_A_DATABASE) << version;
  }
}

TEST(Open, SkipsBlocksThatOnlyLookLikeTheOnesSought) {
  auto blocks = build_blocks(small_database(3));
  const size_t names = index_of_kind(blocks, qad::format::kKindNamesV3);
  // Before the real ones: a low-class kind-2 block without the marks, a class-6
  // descriptor block, a settings kind of class 2, and a kind-31 block.
  Block low_names = make_block(3, qad::format::kKindNamesV3, std::vector<uint8_t>(8, 0));
  Block high_desc = blocks[index_of_kind(blocks, qad::format::kKindDescriptors)];
  high_desc.block_class = 6;
  // The decoys carry contents that would show if they were used: type byte 0x10 never gives a text
  // field, and 0x77 is not the dollar sign expected as currency character.
  high_desc.payload.assign(high_desc.payload.size(), 0x10);
  Block other_settings = blocks[index_of_kind(blocks, qad::format::kKindSettings)];
  other_settings.block_class = 2;
  other_settings.payload.assign(other_settings.payload.size(), 0x77);
  Block special = make_block(0, qad::format::kKindSpecial31, std::vector<uint8_t>(20, 1));
  blocks.insert(blocks.begin() + static_cast<long>(names),
                {low_names, high_desc, other_settings, special});
  Session s(serialize(blocks).bytes);
  ASSERT_EQ(s.open_result, 0);
  // Four blocks were inserted in front of the real names block, which moves it from index names to
  // names + 4.
  EXPECT_EQ(s.proc->names_block_pos, serialize(blocks).block_pos[names + 4]);
  EXPECT_EQ(s.proc->fields[0].type, qad::format::TYPE_TEXT);
  EXPECT_EQ(s.proc->currency_char, '$');
}

TEST(Open, LowClassNamesBlockIsTakenByItsMarks) {
  struct Case {
    uint8_t byte14, byte15;
    bool taken;
  };
  // Either mark is enough by itself: 50 in byte 14 or 48 in byte 15. The last case sits one below
  // both values and is refused, and without a names block the open fails.
  for (const Case c : {Case{50, 0, true}, Case{0, 48, true}, Case{49, 47, false}}) {
    auto blocks = build_blocks(small_database(3));
    Block &names = blocks[index_of_kind(blocks, qad::format::kKindNamesV3)];
    names.block_class = 3;
    names.payload[qad::format::kNamesV3AltByte14 - qad::format::kHeaderSize] = c.byte14;
    names.payload[qad::format::kNamesV3AltByte15 - qad::format::kHeaderSize] = c.byte15;
    Session s(serialize(blocks).bytes);
    EXPECT_EQ(s.open_result, c.taken ? VW_RESULT_OK : VW_RESULT_NOT_A_DATABASE)
        << int(c.byte14) << "/" << int(c.byte15);
  }
}

TEST(Open, ReadsTheDisplaySettings) {
  Database db = small_database(4);
  // The values differ from one another where they can, and the checks below read them in this
  // order: currency character, its position, its spacing, money decimals, decimal style, time
  // style, date style.
  db.settings = {'#', 2, 1, 3, 2, 1, 17};
  Session s(serialize(build_blocks(db)).bytes);
  ASSERT_EQ(s.open_result, 0);
  EXPECT_EQ(s.proc->currency_char, '#');
  EXPECT_EQ(s.proc->currency_pos, 2);
  EXPECT_EQ(s.proc->currency_space, 1);
  EXPECT_EQ(s.proc->money_decimals, 3);
  EXPECT_EQ(s.proc->decimal_style, 2);
  EXPECT_EQ(s.proc->time_style, 1);
  EXPECT_EQ(s.proc->date_style, 17);
  // A stored places byte of 0 wraps to 255.
  auto blocks = build_blocks(db);
  blocks[index_of_kind(blocks, qad::format::kKindSettings)]
      .payload[qad::format::kSetMoneyDecimals - qad::format::kHeaderSize] = 0;
  Session wrapped(serialize(blocks).bytes);
  EXPECT_EQ(wrapped.proc->money_decimals, 255);
}

TEST(Chain, EndsAtZeroOrNegativeLengthsAndAtTheEndOfData) {
  struct Case {
    int16_t length;
  };
  for (int16_t length : {int16_t{0}, int16_t{INT16_MIN}, int16_t{-1}}) {
    auto blocks = build_blocks(small_database(4));
    // The damaged block is the one just before the settings. A length of zero or less ends the
    // chain there, so the settings are never reached and the open fails for want of them.
    blocks[index_of_kind(blocks, qad::format::kKindSettings) - 1].length = length;
    Session s(serialize(blocks).bytes);
    EXPECT_EQ(s.open_result, VW_RESULT_NOT_A_DATABASE) << length;
  }
  // The data stops exactly where the first block would begin, so there is no header to read at
  // all. Asking again after the failed open must still answer with the end of the chain.
  Session empty(std::vector<uint8_t>(qad::format::kChainStart, 0));
  EXPECT_EQ(empty.open_result, VW_RESULT_NOT_A_DATABASE);
  EXPECT_EQ(get_next_block(empty.proc), kBlockChainEnd);
}

TEST(Chain, GetNextBlockKeysAndResults) {
  std::vector<Block> blocks = {make_block(1, 4), make_block(9, 2), make_block(0, 31),
                               make_block(0, 7)};
  const auto image = serialize(blocks);
  Session s(image.bytes);
  // The session has already tried to open this image and may have moved along the chain, so the
  // walk is put back to the first block by hand.
  s.proc->chain.next_block_pos = qad::format::kChainStart;
  EXPECT_EQ(get_next_block(s.proc), kBlockOrdinary);
  // The key holds the class in the high byte and the kind in the low byte: class 1 with kind 4
  // gives 0x0104, class 9 with kind 2 gives 0x0902. Kind 31 is told apart by the result instead.
  EXPECT_EQ(s.proc->chain.block_key, 0x0104);
  EXPECT_EQ(VwCharTell(s.chars), qad::format::kChainStart + qad::format::kHeaderSize);
  EXPECT_EQ(get_next_block(s.proc), kBlockOrdinary);
  EXPECT_EQ(s.proc->chain.block_key, 0x0902);
  EXPECT_EQ(get_next_block(s.proc), kBlockSpecial);
  EXPECT_EQ(get_next_block(s.proc), kBlockOrdinary);
  // Kept for the check after the chain end: there block_pos and next_block_pos both move to the
  // end position, but block_end keeps the value of the last real block.
  const uint32_t end_of_last = s.proc->chain.block_end;
  EXPECT_EQ(get_next_block(s.proc), kBlockChainEnd);
  EXPECT_EQ(s.proc->chain.next_block_pos, image.end_pos);
  EXPECT_EQ(s.proc->chain.block_pos, image.end_pos);
  EXPECT_EQ(s.proc->chain.block_end, end_of_last);
  EXPECT_EQ(get_next_block(s.proc), kBlockChainEnd);
  // Past the end of the data both bytes are -1.
  seek_to(s.proc, static_cast<uint32_t>(image.bytes.size()));
  // The two bytes are added, not merged by bits: -1 * 256 + -1 = -257, which is 0xFEFF in 16 bits.
  // Code that compares against the end of data must expect this value and not 0xFFFF.
  EXPECT_EQ(static_cast<uint16_t>(take_i16(s.proc)), 0xFEFF);
}

TEST(Descriptors, FormatCodesAlignmentAndTheNoNameMark) {
  struct Case {
    uint8_t type_byte, format_byte;
    uint16_t type;
    uint8_t align, decimals, thousands;
  };
  // Bits 0x60 of the format byte give the alignment: 0x40 is 1, 0x60 is 2, otherwise 0, except
  // that numbers and money then get 1. The low five bits are the code. Plain numbers have code - 5
  // decimals in a byte, so 0x0C gives 7 and 0x00 wraps to 251, but code 4 gives 0 and code 5 gives
  // 127. From 0x0F to 0x16 thousands are on and the decimals are code - 15, so 0x71 has code 17
  // and 2 decimals.
  const Case cases[] = {
      {0x00, 0x00, qad::format::TYPE_TEXT, 0, 0, 0},
      {0x40, 0x00, qad::format::TYPE_TEXT, 0, 0, 0},
      {0x80, 0x40, qad::format::TYPE_TEXT, 1, 0, 0},
      {0x20, 0x60, qad::format::TYPE_TEXT2, 2, 0, 0},
      {0x10, 0x58, qad::format::TYPE_DATE, 1, 0, 0},
      {0x10, 0x71, qad::format::TYPE_NUMBER, 2, 2, 1},
      {0x10, 0x05, qad::format::TYPE_NUMBER, 1, 127, 0},
      {0x10, 0x04, qad::format::TYPE_NUMBER, 1, 0, 0},
      {0x10, 0x00, qad::format::TYPE_NUMBER, 1, 251, 0},
      {0x10, 0x03, qad::format::TYPE_NUMBER, 1, 254, 0},
      {0x10, 0x0C, qad::format::TYPE_NUMBER, 1, 7, 0},
      {0x10, 0x0D, qad::format::TYPE_MONEY, 1, 0, 0},
      {0x10, 0x0E, qad::format::TYPE_MONEY, 1, 0, 0},
      {0x10, 0x0F, qad::format::TYPE_NUMBER, 1, 0, 1},
      {0x10, 0x16, qad::format::TYPE_NUMBER, 1, 7, 1},
      {0x10, 0x17, qad::format::TYPE_MONEY, 1, 0, 1},
      {0x10, 0x1A, qad::format::TYPE_MONEY, 1, 0, 1},
      {0x10, 0x1C, qad::format::TYPE_MONEY, 1, 0, 1},
      {0x10, 0x1E, qad::format::TYPE_MONEY, 1, 0, 1},
      {0x10, 0x19, qad::format::TYPE_TIME, 0, 0, 0},
      {0x10, 0x1B, qad::format::TYPE_TIME, 0, 0, 0},
      {0x10, 0x1D, qad::format::TYPE_TIME, 0, 0, 0},
      {0x10, 0x3F, qad::format::TYPE_TIME, 0, 0, 0},
      {0x10, 0x98, qad::format::TYPE_DATE, 0, 0, 0},
  };
  for (int version : {3, 4}) {
    Database db;
    db.version = version;
    for (const Case &c : cases) {
      Field f;
      f.name = "F";
      f.type_byte = c.type_byte;
      f.format_byte = c.format_byte;
      db.fields.push_back(f);
    }
    // One record of blank values is enough; without a record block the open would fail before the
    // descriptors could be checked.
    db.records = {std::vector<std::string>(db.fields.size())};
    Session s(serialize(build_blocks(db)).bytes);
    ASSERT_EQ(s.open_result, 0);
    ASSERT_EQ(s.proc->field_count, static_cast<int16_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
      const FieldDesc &f = s.proc->fields[i];
      const Case &c = cases[i];
      SCOPED_TRACE(testing::Message() << "v" << version << " type " << int(c.type_byte)
                                      << " format " << int(c.format_byte));
      EXPECT_EQ(f.type, c.type);
      EXPECT_EQ(f.align, c.align);
      // Decimals are compared for numbers only, and thousands for numbers and money only. The
      // zeros in the other rows of the table therefore promise nothing about those members.
      if (c.type == qad::format::TYPE_NUMBER) {
        EXPECT_EQ(f.decimals, c.decimals);
      }
      if (c.type == qad::format::TYPE_NUMBER || c.type == qad::format::TYPE_MONEY) {
        EXPECT_EQ(f.thousands, c.thousands);
      }
    }
  }
}

TEST(Descriptors, NoNameMarkNeedsBoth64And1) {
  struct Case {
    uint8_t byte2, byte4;
    uint8_t no_name;
  };
  auto blocks = build_blocks(small_database(4));
  Block &desc = blocks[index_of_kind(blocks, qad::format::kKindDescriptors)];
  // The third case shows that byte 2 must equal 64: 65 also has that bit set but does not count as
  // the mark.
  const Case cases[] = {{64, 1, 1}, {64, 2, 0}, {65, 1, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    desc.payload[i * qad::format::kDescSizeV4 + qad::format::kDescNoNameByte2] = cases[i].byte2;
    desc.payload[i * qad::format::kDescSizeV4 + qad::format::kDescNoNameByte4] = cases[i].byte4;
  }
  Session s(serialize(blocks).bytes);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(s.proc->fields[i].no_name, cases[i].no_name) << i;
}

TEST(Descriptors, UsedLengthDecidesTheCountAndTheEntriesFilled) {
  struct Case {
    uint16_t used;
    int16_t field_count;
    int entries;  // entries filled from the descriptors
  };
  // The 11 is the header, which the used length includes. The count rounds down, while the filling
  // also takes a started entry and at least one: 119 bytes give 119 / 30 = 3 fields but 4 entries,
  // 90 bytes give 3 and 3, and 0 bytes give no field but 1 entry.
  const Case cases[] = {{11 + 3 * 30 + 29, 3, 4}, {11 + 3 * 30, 3, 3}, {11, 0, 1}};
  for (const Case &c : cases) {
    Database db;
    db.version = 3;
    db.fields.assign(5, Field::date("D"));
    db.records = {std::vector<std::string>(5)};
    auto blocks = build_blocks(db);
    blocks[index_of_kind(blocks, qad::format::kKindDescriptors)].used = c.used;
    Session s(serialize(blocks).bytes);
    // The session has filled the entries once already, so they are overwritten and the stream is
    // opened again. An entry the second open leaves alone then shows 0xEEEE as its 16-bit type.
    std::memset(s.proc->fields, 0xEE, sizeof s.proc->fields);
    ASSERT_EQ(VwStreamOpen(s.chars, 0, 0, &s.info, s.proc), 0);
    EXPECT_EQ(s.proc->field_count, c.field_count) << c.used;
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(s.proc->fields[k].type, k < c.entries ? qad::format::TYPE_DATE : 0xEEEE)
          << "used " << c.used << " entry " << k;
  }
}

// ---- Column definitions ----------------------------------------------------

std::vector<std::string> section_of(Session &s) {
  // Drops what earlier calls recorded, so the returned list holds the calls of this section alone.
  s.recorder.clear();
  EXPECT_EQ(s.section(), 0);
  return s.recorder.calls;
}

TEST_P(BothVersions, SectionAnnouncesTheColumns) {
  Database db = small_database(GetParam());
  db.fields.push_back(Field::text2("NOTE").align(0x60));
  db.fields.push_back(Field::money("PRICE", false));
  db.fields.push_back(Field::time("AT"));
  db.fields.push_back(Field::text("CITY"));  // a text column right after another kind
  for (auto &r : db.records) r.resize(db.fields.size());
  Session s(serialize(build_blocks(db)).bytes);
  ASSERT_EQ(s.open_result, 0);
  const uint32_t before = VwCharTell(s.chars);
  const VwSaveData saved = s.save_data();
  // In each column entry the name is followed by the value kind, 12 for text and 11 for the
  // others, and the last number is the alignment: the 0x60 given to NOTE comes out as 2.
  EXPECT_EQ(section_of(s), (std::vector<std::string>{
                               "section 2", "begin", "column NAME|12|-|0", "column AMOUNT|11|20|1",
                               "column WHEN|11|20|0", "column NOTE|11|20|2", "column PRICE|11|20|1",
                               "column AT|11|20|0", "column CITY|12|-|0", "end"}));
  EXPECT_EQ(s.recorder.columns[0].size, 60);
  EXPECT_EQ(s.recorder.columns[0].cell_width, 15u);
  // The section reads names from another part of the file, so it must put back both the stream
  // position and the saved chain state; reading the records goes on from there.
  EXPECT_EQ(VwCharTell(s.chars), before);
  const VwSaveData after = s.save_data();
  EXPECT_EQ(after.next_block_pos, saved.next_block_pos);
  EXPECT_EQ(after.record_pos, saved.record_pos);
}

TEST_P(BothVersions, NoFieldsGivesAnEmptyColumnList) {
  Database db;
  db.version = GetParam();
  db.records = {{}};
  Session s(serialize(build_blocks(db)).bytes);
  ASSERT_EQ(s.open_result, 0);
  // Begin and end are still announced when there is nothing between them, so a receiver can count
  // on the pair.
  EXPECT_EQ(section_of(s), (std::vector<std::string>{"section 2", "begin", "end"}));
}

TEST_P(BothVersions, LongNamesAreCutWithoutLosingTheNextOne) {
  Database db;
  db.version = GetParam();
  // 39 characters is the longest name kept. The 40 and 255 character names are cut to that, and
  // the rest of their bytes must still be skipped, or LAST would be read from the middle of the
  // name before it.
  db.fields = {Field::text(std::string(39, 'a')), Field::text(std::string(40, 'b')),
               Field::text(std::string(255, 'c')), Field::text(""), Field::text("LAST")};
  db.records = {std::vector<std::string>(5)};
  Session s(serialize(build_blocks(db)).bytes);
  section_of(s);
  EXPECT_EQ(qad::test::column_names(s.recorder),
            (std::vector<std::string>{std::string(39, 'a'), std::string(39, 'b'),
                                      std::string(39, 'c'), "", "LAST"}));
}

TEST(SectionV3, UnnamedFieldsTakeNoEntry) {
  Database db = small_database(3);
  db.fields[1].unnamed();
  Session s(serialize(build_blocks(db)).bytes);
  section_of(s);
  // The unnamed field still gets its column, with an empty name. If the reader looked for an entry
  // for it, it would take the one of WHEN and shift the names after it.
  EXPECT_EQ(qad::test::column_names(s.recorder), (std::vector<std::string>{"NAME", "", "WHEN"}));
}

TEST(SectionV3, NamesRunningOverSeveralBlocksReadWhole) {
  std::set<long> block_counts;
  // Different capacities put the block boundaries at different places in the entries, so the
  // reader must be able to cross to the next names block in mid-entry. The unnamed field 4 checks
  // that the pairing of names and fields survives this.
  for (size_t capacity : {1, 5, 9, 13, 16, 17, 23, 40, 60, 100}) {
    Database db;
    db.version = 3;
    for (int i = 0; i < 12; ++i) db.fields.push_back(Field::text("FIELD_" + std::to_string(i)));
    db.fields[4].unnamed();
    db.names_v3_block_capacity = capacity;
    db.records = {std::vector<std::string>(12, "x")};
    auto blocks = build_blocks(db);
    const auto names_blocks = std::count_if(blocks.begin(), blocks.end(), [](const Block &b) {
      return b.kind == qad::format::kKindNamesV3;
    });
    Session s(serialize(blocks).bytes);
    ASSERT_EQ(s.open_result, 0);
    section_of(s);
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) expected.push_back(i == 4 ? "" : "FIELD_" + std::to_string(i));
    EXPECT_EQ(qad::test::column_names(s.recorder), expected)
        << "capacity " << capacity << ", " << names_blocks << " names blocks";
    block_counts.insert(names_blocks);
  }
  // Guards the test itself: should the writer stop splitting the names, the comparisons above
  // would still pass while proving nothing about crossing blocks.
  EXPECT_TRUE(block_counts.count(2) && block_counts.count(3)) << "names over two and three blocks";
}

TEST(SectionV3, NamesBlocksBeforeTheRecordsDoNotRepeatTheFirstRecord) {
  Database db = small_database(3);
  // The small capacity spreads the names over more blocks to walk. If the section left the chain
  // among them, the first record could be met a second time and its position would appear twice in
  // the breaks.
  db.names_v3_block_capacity = 5;
  const auto image = serialize(build_blocks(db));
  Session s(image.bytes);
  section_of(s);
  s.recorder.clear();
  s.read();
  EXPECT_EQ(
      s.recorder.only("break"),
      (std::vector<std::string>{"break 5 " + std::to_string(image.record_pos[0]),
                                "break 5 " + std::to_string(image.record_pos[1]), "break 2 0"}));
}

TEST(SectionV3, NamesRunningOutEarlyLowerTheFieldCount) {
  Database db;
  db.version = 3;
  db.fields.assign(6, Field::text("N"));
  db.records = {std::vector<std::string>(6, "v")};
  auto blocks = build_blocks(db);
  // Keep the first four entries only.
  Database four = db;
  four.fields.resize(4);
  // The index is found in the six-field list but used on the four-field one. That works only
  // because both lists hold the same kinds of blocks in the same order.
  const Block names = build_blocks(four)[index_of_kind(blocks, qad::format::kKindNamesV3)];
  blocks[index_of_kind(blocks, qad::format::kKindNamesV3)] = names;
  Session s(serialize(blocks).bytes);
  ASSERT_EQ(s.open_result, 0);
  const auto calls = section_of(s);
  EXPECT_EQ(s.recorder.columns.size(), 4u);
  EXPECT_EQ(calls.back(), "end");
  // The descriptors still announce six fields; the count drops to the four names found, so later
  // reads agree with the columns already announced.
  EXPECT_EQ(s.proc->field_count, 4);
}

TEST(SectionV3, ALyingCountEndsAtTheEndOfTheData) {
  Database db = small_database(3);
  auto blocks = build_blocks(db);
  Block &names = blocks[index_of_kind(blocks, qad::format::kKindNamesV3)];
  // 0x7FFF claims far more bytes than the file holds, and the zeroed payload has no marker to stop
  // at, so only the end of the data can finish the search. No column and a field count of 0 must
  // come out of it.
  names.used = 0x7FFF;
  std::fill(names.payload.begin(), names.payload.end(), 0);  // no marker at all
  Session s(serialize(blocks).bytes);
  ASSERT_EQ(s.open_result, 0);
  section_of(s);
  EXPECT_EQ(s.recorder.columns.size(), 0u);
  EXPECT_EQ(s.proc->field_count, 0);
}

TEST(SectionV3, MarkerVariants) {
  struct Case {
    std::vector<uint8_t> before;  // bytes in front of a real entry's length byte
    bool found;
  };
  // The marker is 0x01 0x00 0xFA. The first case repeats the 0x01 and the second breaks off after
  // 0x01 0x00 and starts anew, so the search must treat a 0x01 that fails to match as a possible
  // new start. The third differs in its last byte and is no marker.
  const Case cases[] = {
      {{0x01, 0x01, 0x00, 0xFA}, true},
      {{0x01, 0x00, 0x01, 0x00, 0xFA}, true},
      {{0x01, 0x00, 0xFB}, false},
  };
  for (const Case &c : cases) {
    Database db;
    db.version = 3;
    db.fields = {Field::text("ABCD")};
    db.records = {{"x"}};
    auto blocks = build_blocks(db);
    Block &names = blocks[index_of_kind(blocks, qad::format::kKindNamesV3)];
    std::vector<uint8_t> payload(5, 0);  // bytes 11-15
    payload.insert(payload.end(), c.before.begin(), c.before.end());
    // An entry is a length byte, six bytes that do not belong to the name, and then the name
    // itself: 4, six nines, ABCD.
    const std::vector<uint8_t> entry = {4, 9, 9, 9, 9, 9, 9, 'A', 'B', 'C', 'D'};
    payload.insert(payload.end(), entry.begin(), entry.end());
    names.payload = payload;
    // The payload has been replaced, so a used length set for the old one would no longer fit.
    names.used.reset();
    names.padding = 16;
    Session s(serialize(blocks).bytes);
    ASSERT_EQ(s.open_result, 0);
    section_of(s);
    EXPECT_EQ(qad::test::column_names(s.recorder),
              c.found ? std::vector<std::string>{"ABCD"} : std::vector<std::string>{});
  }
}

TEST(SectionV4, OffsetsCountFromByteElevenAndEqualOffsetsGiveEmptyNames) {
  Database db;
  db.version = 4;
  db.fields = {Field::text("A"), Field::text("B"), Field::text("C")};
  db.records = {std::vector<std::string>(3)};
  auto blocks = build_blocks(db);
  Block &names = blocks[index_of_kind(blocks, qad::format::kKindNamesV4)];
  // Byte 11 unused, offsets 9, 14, 14, 22 at bytes 12-19, the names from byte 20.
  names.payload = {0, 9, 0, 14, 0, 14, 0, 22, 0};
  // Offsets are stored low byte first, and offset 9 means byte 11 + 9 = 20. A name runs from its
  // offset to the next, so three fields need four offsets: 9 to 14 is HELLO, 14 to 14 is empty, 14
  // to 22 is worldXYZ.
  for (char c : std::string("HELLOworldXYZ")) names.payload.push_back(static_cast<uint8_t>(c));
  names.used.reset();
  Session s(serialize(blocks).bytes);
  section_of(s);
  EXPECT_EQ(qad::test::column_names(s.recorder),
            (std::vector<std::string>{"HELLO", "", "worldXYZ"}));
}

TEST(SectionV4, ManyFieldsReadThroughTheWindow) {
  // The largest count goes past 200 fields. As 200 is no multiple of 7, a field that took the
  // descriptor 200 places before it would get the wrong kind: field 3 is a date, but field 203 is
  // text.
  for (int count : {49, 50, 51, 120, 260}) {
    Database db;
    db.version = 4;
    for (int i = 0; i < count; ++i)
      db.fields.push_back(i % 7 == 3 ? Field::date("D" + std::to_string(i))
                                     : Field::text("F" + std::to_string(i)));
    db.records = {std::vector<std::string>(static_cast<size_t>(count), "")};
    Session s(serialize(build_blocks(db)).bytes);
    ASSERT_EQ(s.open_result, 0);
    section_of(s);
    ASSERT_EQ(s.recorder.columns.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(s.recorder.columns[i].name, db.fields[i].name) << i;
      // Fields past the 200th are described by their own descriptors.
      EXPECT_EQ(s.recorder.columns[i].value_kind, i % 7 == 3 ? 11 : 12) << i;
    }
  }
}

TEST(SectionV3, MoreThanTwoHundredFieldsKeepTheirOwnNoNameMarks) {
  Database db;
  db.version = 3;
  for (int i = 0; i < 230; ++i) {
    db.fields.push_back(Field::text("F" + std::to_string(i)));
    // Field 210 lies past the 200th. If its mark were missed, the reader would take the entry of
    // F211 for it, which is why the names just after it and at the very end are checked too.
    if (i == 210) db.fields.back().unnamed();
  }
  db.records = {std::vector<std::string>(230, "")};
  Session s(serialize(build_blocks(db)).bytes);
  section_of(s);
  ASSERT_EQ(s.recorder.columns.size(), 230u);
  EXPECT_STREQ(s.recorder.columns[210].name, "");
  EXPECT_STREQ(s.recorder.columns[211].name, "F211");
  EXPECT_STREQ(s.recorder.columns[229].name, "F229");
}

TEST_P(BothVersions, FilesCutAtEveryOffsetOpenSafely) {
  Database db = small_database(GetParam());
  db.names_v3_block_capacity = 7;
  const auto image = serialize(build_blocks(db));
  // Runs from an empty file to the complete image, the last cut being the full size. A cut file
  // may either fail to open with the one expected result or open and deliver less.
  for (size_t cut = 0; cut <= image.bytes.size(); ++cut) {
    std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + static_cast<long>(cut));
    Session s(bytes);
    if (s.open_result != 0) {
      EXPECT_EQ(s.open_result, VW_RESULT_NOT_A_DATABASE);
      continue;
    }
    // The result is left unchecked because a cut may end the section early. What must hold is that
    // no more than the three real columns appear and that the read after it never writes beyond
    // its text space.
    s.section();
    EXPECT_LE(s.recorder.columns.size(), 3u);
    s.read();
    EXPECT_EQ(s.recorder.text_overruns, 0);
  }
}

}  // namespace
