// The probe and the plain-value overlay on writer-made databases.
#include "probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include "block_file.h"
#include "plain_values.h"
#include "qad_writer.h"
#include "recovery.h"
#include "temp_dir_test.h"

namespace qad::host {
namespace {

namespace fs = std::filesystem;
using writer::Field;

// Probes bytes by way of a file, as the tool does.
class ProbeTest : public TempDirTest {
 protected:
  // Writes the bytes to p.qad in the test's directory, replacing what an earlier call left there.
  // The file stays behind, so a test can open the same path again and probe the same bytes in
  // another way. The save is checked with EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  ProbeResult probe_bytes(const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / "p.qad").string();
    writer::Image image;
    image.bytes = bytes;
    EXPECT_TRUE(writer::save(image, path));
    BlockFilePtr file = open_file(path);
    return probe(file.get());
  }
};

// One field of each type plus a second number. Tests pick fields by position: index 2 is the
// grouped number with 3 decimals, index 6 the centered one, so new fields belong at the end. The
// second record is empty in every field.
writer::Database every_type(int version) {
  writer::Database db;
  db.version = version;
  db.fields = {
      Field::text("T"),
      Field::text2("T2"),
      Field::number("N", 3, true),
      Field::money("M", false),
      Field::date("D"),
      Field::time("Tm"),
      Field::number("A", format::kDecimalsAsStored, false).align(format::kFormatAlignCenter)};
  // The values stand in the order in which the settings test lists them: currency character,
  // position and space, then money decimals, decimal style, time style and date style.
  db.settings = {'#', 2, 1, 3, 2, 1, 17};
  db.records = {{"a", "b", "1", "2", "1995/01/01", "12:00", "3"}, {"", "", "", "", "", "", ""}};
  return db;
}

TEST_F(ProbeTest, VersionFieldTypesSettingsAndRecords) {
  for (int version : {3, 4}) {
    const ProbeResult result = probe_bytes(writer::write(every_type(version)).bytes);
    // ASSERT rather than EXPECT, since the checks below index into the fields, which a failed
    // probe may not have filled.
    ASSERT_EQ(result.status, ProbeStatus::Database) << result.problem;
    EXPECT_EQ(result.version, version);
    EXPECT_EQ(result.records, 2u);
    std::vector<std::string> types;
    for (const FieldInfo& field : result.fields)
      types.push_back(field_type_name(field.decoded.type));
    EXPECT_EQ(types, (std::vector<std::string>{"text", "text2", "number", "money", "date", "time",
                                               "number"}));
    // Index 2 was written with 3 decimals and grouping on, index 6 with center alignment, which
    // decodes to 2.
    EXPECT_EQ(result.fields[2].decoded.decimals, 3);
    EXPECT_EQ(result.fields[2].decoded.thousands, 1);
    EXPECT_EQ(result.fields[6].decoded.align, 2);
    const DisplaySettings& s = result.settings;
    EXPECT_EQ(std::vector<int>({s.currency_char, s.currency_pos, s.currency_space, s.money_decimals,
                                s.decimal_style, s.time_style, s.date_style}),
              std::vector<int>({'#', 2, 1, 3, 2, 1, 17}));
  }
}

// One way of harming a file and what the probe should say of it. The bytes come from a function,
// so they are made when the test runs and not while the table is set up.
struct DamageCase {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  ProbeStatus status;
  std::optional<DamageKind> damage;  // the damage reported first, if any
};

// Drops bytes from the end of a sound version 4 file. The end mark is one header long, so a cut of
// kHeaderSize removes just that mark, a smaller cut leaves part of it, and a larger one reaches
// into the last record.
std::vector<uint8_t> cut(size_t less) {
  std::vector<uint8_t> bytes = writer::write(every_type(4)).bytes;
  bytes.resize(bytes.size() - less);
  return bytes;
}

// The blocks are taken out before serialize lays out the rest, so the chain itself has no hole:
// the probe has to notice that a kind is absent, not that a link is broken.
std::vector<uint8_t> without_kind(uint8_t kind) {
  std::vector<writer::Block> blocks = writer::build_blocks(every_type(4));
  std::erase_if(blocks, [kind](const writer::Block& b) { return b.kind == kind; });
  return writer::serialize(blocks).bytes;
}

// A header whose length is 0x8000 ends the chain like a zero length does.
std::vector<uint8_t> negative_length_after_version() {
  std::vector<writer::Block> blocks = writer::build_blocks(every_type(4));
  // As a signed 16-bit number 0x8000 is -32768, so the length is negative. It sits in the first
  // block, which puts the chain's end before the descriptors, the settings and the records.
  blocks.front().length = static_cast<int16_t>(0x8000);
  return writer::serialize(blocks).bytes;
}

// Status and damage are told separately. A file cut near its end is still a Database, with the
// damage listed beside it, while a file without records is NoRecords with no damage at all.
const DamageCase kDamageCases[] = {
    {"Empty", [] { return std::vector<uint8_t>{}; }, ProbeStatus::Empty, {}},
    {"ShorterThanTheChainStart",
     [] { return std::vector<uint8_t>(100, 0); },
     ProbeStatus::NotDatabase,
     {}},
    // A block the filter needs is lost while the others say what the file is.
    {"NoVersionBlock", [] { return without_kind(format::kKindVersion); }, ProbeStatus::Damaged,
     DamageKind::StructureMissing},
    {"NoDescriptors", [] { return without_kind(format::kKindDescriptors); }, ProbeStatus::Damaged,
     DamageKind::StructureMissing},
    {"NoSettings", [] { return without_kind(format::kKindSettings); }, ProbeStatus::Damaged,
     DamageKind::StructureMissing},
    {"NoRecords", [] { return without_kind(format::kKindRecord); }, ProbeStatus::NoRecords, {}},
    {"CutInsideTheLastRecord", [] { return cut(20); }, ProbeStatus::Database,
     DamageKind::ChainPastEnd},
    {"CutInsideAHeader", [] { return cut(5); }, ProbeStatus::Database, DamageKind::ChainPastEnd},
    {"ChainEndsEarly", negative_length_after_version, ProbeStatus::Damaged,
     DamageKind::ChainEndsEarly},
    {"CutAtABlockBoundary", [] { return cut(format::kHeaderSize); }, ProbeStatus::Database,
     DamageKind::EndMarkMissing},
};

TEST_F(ProbeTest, DamagedFilesAreToldApart) {
  for (const DamageCase& c : kDamageCases) {
    const ProbeResult result = probe_bytes(c.bytes());
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.problem;
    // The problem text is filled in exactly when the status is not Database, so a cut file that
    // can still be read has damage but no problem.
    EXPECT_EQ(result.problem.empty(), c.status == ProbeStatus::Database) << c.name;
    EXPECT_EQ(result.damage.empty(), !c.damage) << c.name;
    // Guards front() against an empty list; the line before has already reported that mismatch.
    if (c.damage && !result.damage.empty()) {
      EXPECT_EQ(result.damage.front().kind, *c.damage)
          << c.name << ": " << result.damage.front().what;
    }
  }
}

// The settings block moved behind the records: the head alone lacks it.
std::vector<uint8_t> settings_after_the_records() {
  std::vector<writer::Block> blocks = writer::build_blocks(every_type(4));
  const auto settings = std::find_if(blocks.begin(), blocks.end(), [](const writer::Block& b) {
    return b.kind == format::kKindSettings;
  });
  // Copied out before the erase, which would leave the iterator pointing at another block or past
  // the end.
  const writer::Block moved = *settings;
  blocks.erase(settings);
  blocks.push_back(moved);
  return writer::serialize(blocks).bytes;
}

// Probes each file twice, once whole and once by its head, and wants the same structure from both:
// status, version, fields, and the positions of format bytes, settings and first record. Only the
// damage may differ, and the head never lists runs of records.
TEST_F(ProbeTest, TheHeadGivesTheStructureOfTheWholeFile) {
  struct HeadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    ProbeStatus status;
    bool damage_seen;  // by the head alone
  };
  const HeadCase cases[] = {
      {"Version3", writer::write(every_type(3)).bytes, ProbeStatus::Database, false},
      {"Version4", writer::write(every_type(4)).bytes, ProbeStatus::Database, false},
      {"SettingsAfterTheRecords", settings_after_the_records(), ProbeStatus::Database, false},
      // Damage past the first record is the reader's to find, not the head's.
      {"CutInsideTheLastRecord", cut(20), ProbeStatus::Database, false},
      {"NoDescriptors", without_kind(format::kKindDescriptors), ProbeStatus::Damaged, true},
  };
  for (const HeadCase& c : cases) {
    const ProbeResult whole = probe_bytes(c.bytes);
    // probe_bytes has just left these bytes in p.qad, so the whole probe must come first in each
    // round.
    BlockFilePtr file = open_file((dir_ / "p.qad").string());
    const ProbeResult head = probe_head(file.get());
    EXPECT_EQ(head.status, c.status) << c.name << ": " << head.problem;
    EXPECT_EQ(whole.status, c.status) << c.name << ": " << whole.problem;
    EXPECT_EQ(head.problem, whole.problem) << c.name;
    EXPECT_EQ(head.version, whole.version) << c.name;
    // Stops on a differing count, as the loop below indexes both field lists by the length of one.
    ASSERT_EQ(head.fields.size(), whole.fields.size()) << c.name;
    for (size_t i = 0; i < head.fields.size(); ++i) {
      EXPECT_EQ(head.fields[i].decoded.type, whole.fields[i].decoded.type) << c.name;
      EXPECT_EQ(head.fields[i].format_byte_pos, whole.fields[i].format_byte_pos) << c.name;
    }
    EXPECT_EQ(head.settings_pos, whole.settings_pos) << c.name;
    EXPECT_EQ(head.settings.date_style, whole.settings.date_style) << c.name;
    EXPECT_EQ(head.first_record_pos, whole.first_record_pos) << c.name;
    EXPECT_EQ(!head.damage.empty(), c.damage_seen) << c.name;
    EXPECT_TRUE(head.runs.empty()) << c.name;
  }
}

// The version block, the first block, zeroed or overwritten: the blocks
// after it still say the file is a database, and which layout it has.
TEST_F(ProbeTest, AFileThatLostItsFirstBlockIsADamagedDatabase) {
  struct FirstBlockCase {
    const char* name;
    size_t bytes;  // from the chain start on
    bool random;
    VersionFrom version_from;
  };
  // The two lengths decide which block is left to tell the version. Zeroing 47 bytes spares the
  // names block, so the version comes from there; 60 random bytes also spoil the header of the
  // names block, and the descriptors have to tell it.
  const FirstBlockCase cases[] = {
      {"VersionBlockZeroed", 47, false, VersionFrom::NamesBlock},
      {"RandomBytesOverItAndTheNamesHeader", 60, true, VersionFrom::Descriptors},
  };
  // A constant seed gives the same bytes on every run. The generator carries on from one version
  // to the next, so versions 3 and 4 are overwritten with different bytes.
  std::mt19937 random(5);
  for (const FirstBlockCase& c : cases)
    for (int version : {3, 4}) {
      writer::Database db = every_type(version);
      // Twenty copies on top of the two records make 22, the number that found_records must reach
      // although the chain is broken at its first block.
      for (int i = 0; i < 20; ++i) db.records.push_back(db.records.front());
      std::vector<uint8_t> bytes = writer::write(db).bytes;
      for (size_t i = 0; i < c.bytes; ++i)
        bytes[format::kChainStart + i] = c.random ? static_cast<uint8_t>(random()) : 0;
      const std::string name = std::string(c.name) + " v" + std::to_string(version);
      const ProbeResult result = probe_bytes(bytes);
      EXPECT_EQ(result.status, ProbeStatus::Damaged) << name << ": " << result.problem;
      EXPECT_EQ(result.version, version) << name;
      EXPECT_EQ(result.version_from, c.version_from) << name;
      EXPECT_EQ(result.fields.size(), db.fields.size()) << name;
      EXPECT_EQ(result.found_records, db.records.size()) << name;
      ASSERT_FALSE(result.damage.empty()) << name;
    }
}

// Files of other kinds, and random bytes, are no database: nothing in them
// is backed by more than its own header.
TEST_F(ProbeTest, FilesOfOtherKindsAndRandomBytesAreNotDatabases) {
  // All random cases draw from this one generator in the order they are built, version_first
  // before the table. Adding or moving a case therefore changes the bytes of those after it.
  std::mt19937 random(17);
  auto random_bytes = [&](size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  };
  // Whole lines are added until the size is reached, so the result may run past count by part of a
  // line.
  auto text = [](std::string head, const std::string& line, size_t count) {
    while (head.size() < count) head += line;
    return std::vector<uint8_t>(head.begin(), head.end());
  };
  // Puts count random bytes between a real format's opening and closing bytes, so the file is
  // longer than count by both.
  auto framed = [&](std::string head, size_t count, const std::string& tail) {
    std::vector<uint8_t> bytes(head.begin(), head.end());
    const std::vector<uint8_t> body = random_bytes(count);
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  auto repeated = [](std::vector<uint8_t> pattern, size_t count) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < count) bytes.insert(bytes.end(), pattern.begin(), pattern.end());
    return bytes;
  };
  constexpr size_t kSize = 256 * 1024;
  // Random bytes whose first header is a version block's.
  std::vector<uint8_t> version_first = random_bytes(kSize);
  // Writes the length low byte first, with a zero high byte, and then the kind, so that the first
  // header alone would pass for a version block. The probe must still want more than this one
  // header.
  version_first[format::kChainStart + format::kHeaderLength] = format::kVersionByte + 1;
  version_first[format::kChainStart + format::kHeaderLength + 1] = 0;
  version_first[format::kChainStart + format::kHeaderKind] = format::kKindVersion;
  // Strings holding zero bytes are given with their length, for instance 16 for the Png opening;
  // built from the bare literal they would stop at the first zero.
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"Pdf", framed("%PDF-1.7\n1 0 obj\n<< /Length 262144 /Filter /FlateDecode >>\nstream\n",
                     kSize, "\nendstream\nendobj\n%%EOF\n")},
      {"Zip", framed(std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + "data.bin", kSize,
                     std::string("PK\x05\x06\x00\x00\x00\x00\x01\x00", 10))},
      {"Png", framed(std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16), kSize,
                     std::string("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12))},
      {"Text", text("Notes\n", "the quick brown fox jumps over the lazy dog 0123456789\n", kSize)},
      {"Zeros", std::vector<uint8_t>(kSize, 0)},
      {"Ones", std::vector<uint8_t>(kSize, 0xFF)},
      {"KindBytesEverywhere", std::vector<uint8_t>(kSize, format::kKindRecord)},
      {"TinyRecordHeaders", repeated({0x04, 0x00, 0x01, 0xFF}, kSize)},
      {"EightBytePattern", repeated({0x01, 0x00, 0x05, 0x00, 0x08, 0x00, 0x01, 0x00}, kSize)},
      {"RandomAfterAVersionHeader", version_first},
      {"Random64K", random_bytes(64 * 1024)},
      {"Random1M", random_bytes(1 << 20)},
      {"Random4M", random_bytes(4 << 20)},
  };
  for (const auto& [name, bytes] : cases) {
    const ProbeResult result = probe_bytes(bytes);
    EXPECT_EQ(result.status, ProbeStatus::NotDatabase) << name << ": " << result.problem;
    EXPECT_EQ(result.found_records, 0u) << name;
    EXPECT_EQ(result.version, 0) << name;
  }
}

TEST(PlainValues, UngroupedCodesKeepTypeAndDecimals) {
  // The counter is a uint8_t, so the loop can end only while kFormatCodeMask is below 255.
  for (uint8_t code = format::kCodeGroupedBase; code <= format::kFormatCodeMask; ++code) {
    const format::DecodedField grouped = format::decode_field(format::kNibbleNumeric, code);
    // Codes in this range that decode to some other type have no grouping to take away.
    if (grouped.type != format::TYPE_NUMBER && grouped.type != format::TYPE_MONEY) continue;
    const format::DecodedField plain =
        format::decode_field(format::kNibbleNumeric, ungrouped_code(code));
    EXPECT_EQ(plain.type, grouped.type) << int{code};
    EXPECT_EQ(plain.decimals, grouped.decimals) << int{code};
    EXPECT_EQ(plain.thousands, 0) << int{code};
  }
}

TEST_F(ProbeTest, PlainPatchesTouchOnlySettingsAndGroupedFormatBytes) {
  writer::Database db = every_type(4);
  // Gives the grouped number an alignment as well, so its format byte holds two things. The patch
  // has to change the code and keep the alignment bits beside it.
  db.fields[2].align(format::kFormatAlignLeft);
  const std::vector<uint8_t> bytes = writer::write(db).bytes;
  const ProbeResult result = probe_bytes(bytes);
  std::vector<BytePatch> patches = plain_value_patches(result);
  // The money field and the second number were written without grouping, so they get no patch. The
  // settings patches come first, which is why back() is the number's.
  ASSERT_EQ(patches.size(), 5u);  // four settings and the grouped number
  const BytePatch& number = patches.back();
  EXPECT_EQ(number.pos, result.fields[2].format_byte_pos);
  // The plain code is the base plus the decimals, 3 for this field, joined with the alignment that
  // was there before.
  EXPECT_EQ(number.value, format::kFormatAlignLeft | (format::kCodePlainBase + 3));
  // Looks in the unpatched bytes for the date style written by every_type, which shows that
  // settings_pos and the offset lead to the right byte.
  EXPECT_EQ(bytes[result.settings_pos + format::kSetDateStyle], 17);
}

// About 10 MB of records of three fields: a chain long enough to be walked
// in pieces on several threads.
constexpr int kLongChainRecords = 40000;
// Given to both probes that are compared, so the runs they report can be set side by side.
constexpr uint32_t kTestRunBytes = 256 * 1024;

// Lengths differ from record to record, so blocks do not start at even distances. Record 41, for
// example, has the name "name 41" followed by 201 times the letter p, since 41 % 40 is 1 and 41 %
// 26 is 15.
writer::Database long_chain() {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::number("N", 0, false), Field::date("Born")};
  for (int i = 0; i < kLongChainRecords; ++i)
    db.records.push_back({"name " + std::to_string(i) + std::string(200 + i % 40, 'a' + i % 26),
                          std::to_string(i), "1970/01/02"});
  return db;
}

// A sound record block of the long chain's three fields, 20 bytes, over and
// over: texts that look like a chain wherever a walk lands in them.
std::string fake_records(size_t copies) {
  // Both sizes in the header are 20, the size of the array, so copies laid end to end lead from
  // one to the next just as real blocks do.
  const uint8_t fake[] = {0, 0, 0, 0, 20, 0, 20, 0, 0, 0, format::kKindRecord,
                          0, 9, 0, 9, 0,  9, 0,  9, 0};
  std::string text;
  for (size_t i = 0; i < copies; ++i) text.append(reinterpret_cast<const char*>(fake), sizeof fake);
  return text;
}

std::vector<uint8_t> long_chain_edited(
    const std::function<void(std::vector<writer::Block>&)>& edit) {
  // The edit works on blocks, before they are laid out. Cases that must overwrite bytes in place,
  // across the border of two blocks, start from a written Image and its record_pos instead.
  std::vector<writer::Block> blocks = writer::build_blocks(long_chain());
  edit(blocks);
  return writer::serialize(blocks).bytes;
}

// Finds the k-th record block, counted from 0; k goes down only at record blocks because the kind
// is tested first. The reference points into the vector, so edits through it last. When k is too
// large the last block is returned, whatever its kind.
writer::Block& record_block(std::vector<writer::Block>& blocks, int k) {
  for (writer::Block& block : blocks)
    if (block.kind == format::kKindRecord && k-- == 0) return block;
  return blocks.back();
}

// Everything the probe tells of the records, as one text to compare.
std::string records_told(const ProbeResult& result) {
  // The comparison of one walk with several sees only what is printed here. A new result about
  // records has to be added, or a difference in it would go unnoticed.
  std::ostringstream out;
  out << static_cast<int>(result.status) << " records " << result.records << " found "
      << result.found_records << " first " << result.first_record_pos << "\n";
  for (const Damage& d : result.damage)
    out << static_cast<int>(d.kind) << " " << d.offset << " " << d.count << " " << d.what << "\n";
  for (const BlockPositions::Run& run : result.not_written.runs())
    out << "hidden " << run.first << " " << run.step << " " << run.count << "\n";
  for (const CutInside& cut : result.cut_inside)
    out << "cut " << cut.record << " " << cut.intact_end << " " << cut.number << " " << cut.by_zeros
        << "\n";
  for (const RecordRun& run : result.runs)
    out << "run " << run.from << " " << run.first_record << " " << run.records << "\n";
  return out.str();
}

constexpr int kMidway = kLongChainRecords / 2;

// The walk on several threads cuts the chain from the record after the first
// on into pieces of this many bytes.
constexpr uint32_t kWalkPieceBytes = 1 << 20;

// The record (from 0) whose block holds the first byte of the piece'th piece.
int record_at_piece_start(const std::vector<uint32_t>& record_pos, uint32_t piece) {
  // upper_bound finds the first record that begins after the piece's start, and the one before it
  // holds that byte. If records 8390 and 8391 began at 2101000 and 2101250, a piece starting at
  // 2101152 would give 8390. A record that begins exactly at the start is itself the answer.
  const uint32_t start = record_pos[1] + piece * kWalkPieceBytes;
  return static_cast<int>(std::upper_bound(record_pos.begin(), record_pos.end(), start) -
                          record_pos.begin()) -
         1;
}

// Uses the positions of the long chain as written without padding. Padding moves the records, so
// the case with slack passes its own record_pos to record_at_piece_start.
int long_chain_record_at_piece_start(uint32_t piece) {
  return record_at_piece_start(writer::write(long_chain()).record_pos, piece);
}

// Slack after the records' used bytes, record by record, over and over:
// gaps shorter and longer than a header, and ones that meet.
constexpr size_t kRecordSlack[] = {0, 3, 0, 11, 40, 40, 1};

// The counter moves on only at record blocks, so record k gets kRecordSlack[k % 7]. The case that
// hides records in slack relies on this to find gaps that are large enough.
std::vector<writer::Block> long_chain_with_slack() {
  std::vector<writer::Block> blocks = writer::build_blocks(long_chain());
  size_t i = 0;
  for (writer::Block& b : blocks)
    if (b.kind == format::kKindRecord) b.padding = kRecordSlack[i++ % std::size(kRecordSlack)];
  return blocks;
}

const std::pair<const char*, std::function<std::vector<uint8_t>()>> kLongChainCases[] = {
    {"Whole", [] { return writer::write(long_chain()).bytes; }},
    {"SlackInEveryRecord",
     [] {
       return long_chain_edited([](auto& blocks) {
         for (writer::Block& b : blocks)
           if (b.kind == format::kKindRecord) b.padding = 7;
       });
     }},
    {"ZeroLengthMidway",
     [] { return long_chain_edited([](auto& b) { record_block(b, kMidway).length = 0; }); }},
    {"UsedTooShortMidway",
     [] {
       // Two bytes after the header cannot hold the table of ends for three fields.
       return long_chain_edited(
           [](auto& b) { record_block(b, kMidway).used = format::kHeaderSize + 2; });
     }},
    {"OffsetsGoBackMidway",
     [] {
       return long_chain_edited([](auto& b) {
         // Low byte first, FF 0F is 4095, far beyond these records of under 300 bytes. The first
         // field then ends after the second, and the table runs backwards.
         std::vector<uint8_t>& p = record_block(b, kMidway).payload;
         p[format::kRecEndOffsets] = 0xFF;
         p[format::kRecEndOffsets + 1] = 0x0F;
       });
     }},
    {"KindByteHitMidway",
     [] { return long_chain_edited([](auto& b) { record_block(b, kMidway).kind = 0x33; }); }},
    {"ZerosOverARecordsEndMidway",
     [] {
       writer::Image image = writer::write(long_chain());
       // Position of the record after the middle one. The zeros start 30 bytes before it and cover
       // its header too, so one record loses its end and the next its link to the rest.
       const uint32_t next = image.record_pos[kMidway + 1];
       std::fill(image.bytes.begin() + next - 30, image.bytes.begin() + next + format::kHeaderSize,
                 0);
       return image.bytes;
     }},
    {"CutShort",
     [] {
       std::vector<uint8_t> bytes = writer::write(long_chain()).bytes;
       // Thirty bytes take away the end mark and the end of the last record.
       bytes.resize(bytes.size() - 30);
       return bytes;
     }},
    {"SlackOfManyLengths", [] { return writer::serialize(long_chain_with_slack()).bytes; }},
    {"RecordsInTheSlackOfOthers",
     [] {
       writer::Image image = writer::serialize(long_chain_with_slack());
       const std::string fake = fake_records(1);
       for (const uint32_t piece : {2, 3, 5}) {
         // Starts at the record that holds the piece's start and goes on to the next one with 40
         // bytes of slack, at most five records later, as the 20 fake bytes do not fit into the
         // smaller gaps.
         size_t k = record_at_piece_start(image.record_pos, piece);
         while (kRecordSlack[k % std::size(kRecordSlack)] < fake.size()) ++k;
         // The fake ends exactly where the next real record begins, and its length of 20 leads
         // there. A walk that starts in the slack could take it for a link of the chain.
         std::copy(fake.begin(), fake.end(),
                   image.bytes.begin() + image.record_pos[k + 1] - fake.size());
       }
       return image.bytes;
     }},
    {"UsedTooShortAcrossAPieceStart",
     [] {
       return long_chain_edited([](auto& b) {
         // This record lies across the start of piece 2, so its damage concerns the walk that
         // comes from before and the one that begins inside it.
         record_block(b, long_chain_record_at_piece_start(2)).used = format::kHeaderSize + 2;
       });
     }},
    {"OffsetsGoBackRightAfterAPieceStart",
     [] {
       return long_chain_edited([](auto& b) {
         // One past the record that holds the start is the first record to begin after it, so the
         // damage is met at once by a walk that starts there.
         std::vector<uint8_t>& p = record_block(b, long_chain_record_at_piece_start(3) + 1).payload;
         p[format::kRecEndOffsets] = 0xFF;
         p[format::kRecEndOffsets + 1] = 0x0F;
       });
     }},
    {"KindByteHitAcrossAPieceStart",
     [] {
       return long_chain_edited(
           [](auto& b) { record_block(b, long_chain_record_at_piece_start(4)).kind = 0x33; });
     }},
    {"TextsThatLookLikeRecords",
     [] {
       // 400 records with texts of 1500 * 20 = 30000 bytes make about 12 MB, enough for the size
       // the test demands, and each text stays below 32767, the largest signed 16-bit length.
       writer::Database db = long_chain();
       db.records.resize(kLongChainRecords / 100);
       for (auto& record : db.records) record[0] = fake_records(1500);
       return writer::write(db).bytes;
     }},
};

// Walked in pieces on several threads, the chain tells what one walk tells,
// whether the pieces are whole, damaged or full of bytes that look like
// records.
TEST_F(ProbeTest, AChainWalkedInPiecesTellsWhatOneWalkTells) {
  for (const auto& [name, make] : kLongChainCases) {
    const std::string path = (dir_ / "long.qad").string();
    writer::Image image;
    image.bytes = make();
    // More than 8 MiB means that pieces 2 to 5, which the cases aim at, really lie within the file
    // and that there is work for four threads.
    ASSERT_GT(image.bytes.size(), 8u << 20) << name;
    ASSERT_TRUE(writer::save(image, path));
    BlockFilePtr file = open_file(path);
    // The walk on one thread is the reference; the same open file is then probed with four.
    const std::string one = records_told(probe(file.get(), kTestRunBytes, 1));
    EXPECT_EQ(records_told(probe(file.get(), kTestRunBytes, 4)), one) << name;
  }
}

// A disk that answers the first reading of a place and not a later one,
// over a file BlockFile: a read that covers byte `bad` is refused once a
// read has gone as far as byte `far`.
struct RefusingView {
  // Must stay the first member: callers hold the address of slots, and of() turns that address
  // back into the whole view.
  BlockFile slots;
  BlockFilePtr inner;
  uint32_t bad = 0;
  uint32_t far = 0;
  // Once set it stays set, so every later read over the bad byte is refused. A test may set it
  // itself to have refusals from the start.
  bool went_far = false;

  static RefusingView* of(BlockFile* file) { return reinterpret_cast<RefusingView*>(file); }

  static int32_t read(BlockFile* file, void* out, uint32_t size, uint32_t* count) {
    RefusingView& self = *of(file);
    uint32_t pos = 0;
    self.inner->tell(self.inner.get(), &pos);
    // Asks whether bad lies in the bytes from pos to pos + size, by subtraction so that nothing
    // overflows. With pos 100 and size 50, byte 149 is refused and byte 150 is not. The test comes
    // before went_far is set, so the read that first reaches far still succeeds, even if it covers
    // bad.
    if (self.went_far && pos <= self.bad && self.bad - pos < size) {
      *count = 0;
      return 1;
    }
    // Added in 64 bits, since a 32-bit sum could wrap near 4 GiB. It goes by the size asked for,
    // not by the count that was read.
    if (uint64_t{pos} + size > self.far) self.went_far = true;
    return self.inner->read(self.inner.get(), out, size, count);
  }
  // Seek and tell go straight to the inner file, which holds the only position; read depends on
  // this when it asks where it stands.
  static int32_t seek(BlockFile* file, int32_t origin, int32_t offset) {
    return of(file)->inner->seek(of(file)->inner.get(), origin, offset);
  }
  static int32_t tell(BlockFile* file, uint32_t* pos) {
    return of(file)->inner->tell(of(file)->inner.get(), pos);
  }

  RefusingView(BlockFilePtr file, uint32_t bad_byte, uint32_t far_byte)
      : inner(std::move(file)), bad(bad_byte), far(far_byte) {
    // Only these three slots are filled, so code that is given the view must get by with them.
    slots.read = read;
    slots.seek = seek;
    slots.tell = tell;
  }
};

// Many records of every type: the walk's window leaves the structure blocks
// behind long before the chain ends.
writer::Database many_records() {
  writer::Database db = every_type(4);
  // Keeps the two records of every_type and adds 19998 copies of the first.
  db.records.resize(20000, db.records.front());
  return db;
}

uint32_t first_block_of_kind(const writer::Image& image, uint8_t kind) {
  for (const uint32_t pos : image.block_pos)
    if (image.bytes[pos + format::kHeaderKind] == kind) return pos;
  // Marks the test as failed without stopping it; the 0 only gives the caller something to go on
  // with.
  ADD_FAILURE() << "no block of kind " << int{kind};
  return 0;
}

// The probe reads the descriptors and the settings again once the walk has
// gone past them: a read refused there makes the file one that cannot be
// read, never one of fields of no type or settings of nothing, whether the
// chain holds them or (the version block lost) the blocks beside it.
TEST_F(ProbeTest, AStructureBlockRefusedWhenReadAgainIsAFileThatCannotBeRead) {
  const writer::Image whole = writer::write(many_records());
  writer::Image lost_version = whole;
  // Wipes the header of the version block in place. No byte moves, so positions taken from the
  // whole image hold for this one as well.
  std::fill_n(lost_version.bytes.begin() + format::kChainStart, format::kHeaderSize, 0);
  struct Case {
    const char* name;
    const writer::Image& image;
  };
  for (const Case& c : {Case{"whole", whole}, Case{"version block lost", lost_version}})
    for (const auto& [kind, byte] :
         {std::pair{format::kKindDescriptors, format::kHeaderSize + format::kDescTypeByte},
          std::pair{format::kKindSettings, format::kSetDateStyle}}) {
      const std::string name = std::string(c.name) + ", kind " + std::to_string(kind);
      const std::string path = (dir_ / "p.qad").string();
      ASSERT_TRUE(writer::save(c.image, path));
      // A byte the probe needs from the block: the type of the first descriptor, or the date style
      // of the settings.
      const uint32_t bad = first_block_of_kind(whole, kind) + byte;
      // With far at the last record, the structure blocks can be read until the walk gets there,
      // and only the second reading is refused.
      RefusingView view(open_file(path), bad, c.image.record_pos.back());
      try {
        const ProbeResult result = probe(&view.slots);
        ADD_FAILURE() << name << ": read as " << result.fields.size() << " fields, "
                      << result.problem;
      } catch (const LayoutReadError& error) {
        // rfind with position 0 can match only at the beginning, so this asks whether the message
        // starts with these words.
        EXPECT_EQ(std::string(error.what()).rfind("cannot read at byte ", 0), 0u)
            << name << ": " << error.what();
      }
    }
}

// The records cut short are looked for in a reading of their own: a read
// refused there is no record found whole.
TEST_F(ProbeTest, ACutRecordThatCannotBeReadAgainIsNotTakenForAWholeOne) {
  const std::string path = (dir_ / "p.qad").string();
  writer::Image image = writer::write(many_records());
  image.bytes.resize(image.bytes.size() - 20);  // into the last record
  ASSERT_TRUE(writer::save(image, path));
  BlockFilePtr file = open_file(path);
  const ProbeResult result = probe(file.get());
  // Shows first that the undisturbed file yields the one cut record, so the exception below can
  // only come from the refused read.
  ASSERT_EQ(find_cut_records(file.get(), result).size(), 1u);
  RefusingView view(open_file(path), image.record_pos.back(), 0);
  // Set by hand because there is no first walk through this view: result came from the plain file,
  // and the very first read that covers the last record's start has to fail.
  view.went_far = true;
  EXPECT_THROW(find_cut_records(&view.slots, result), LayoutReadError);
}

}  // namespace
}  // namespace qad::host
