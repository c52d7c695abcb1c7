// What the fuzzers found, kept as small files made by our writer, and the
// seed corpus read under several host plans with every promise checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "document_run.h"
#include "qad_format.h"
#include "qad_proc.h"
#include "qad_writer.h"
#include "recorder.h"
#include "seeds.h"
#include "typed_checks.h"

namespace {

using qad::fuzz::HostPlan;
using qad::fuzz::run_document;
using qad::testhost::Session;
using qad::writer::Block;
using qad::writer::Database;
using qad::writer::Field;
using Lines = std::vector<std::string>;

// The ways a host drives a document: in one go, stopping after every record
// and reading on from a saved point, in one-byte reads, reading records
// again, reading some fields only.
const HostPlan kPlans[] = {
    {},
    {.stop_every = 1, .restore = true},
    {.stop_every = 3, .max_read = 1, .rereads = 4, .section_twice = true, .restore = true},
    {.max_read = 7, .rereads = 255, .end_break_zero = true},
    {.stop_every = 2,
     .max_read = 1,
     .rereads = 2,
     .section_twice = true,
     .restore = true,
     .fail_read_at = 200,
     .fail_seek_at = 5},
    {.keep_pattern = 0x5A},
    {.stop_every = 2, .rereads = 3, .section_twice = true, .restore = true, .keep_pattern = 0x01},
};

TEST(Seeds, EveryPromiseHoldsUnderEveryPlan) {
  for (const qad::fuzz::Seed &seed : qad::fuzz::document_seeds()) {
    for (const HostPlan &plan : kPlans) {
      const auto result = run_document(seed.bytes, plan);
      EXPECT_EQ(result.problem, "") << seed.name << " stop_every " << plan.stop_every;
    }
  }
}

TEST(Seeds, TypedValuesKeepTheirPromises) {
  for (const qad::fuzz::Seed &seed : qad::fuzz::typed_seeds()) {
    const std::string_view text(reinterpret_cast<const char *>(seed.bytes.data()),
                                seed.bytes.size());
    EXPECT_EQ(qad::fuzz::typed_value_problem(seed.bytes[qad::fuzz::kTypedTypeByte],
                                             text.substr(qad::fuzz::kTypedTextFrom)),
              "")
        << seed.name;
  }
}

std::vector<uint8_t> file_bytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// fuzz/corpus is what `fuzz_seeds fuzz/corpus` writes: run it again after
// changing the seeds.
TEST(Seeds, CommittedCorpusIsWhatTheGeneratorWrites) {
  const std::filesystem::path corpus = QAD_FUZZ_CORPUS_DIR;
  const std::pair<const char *, std::vector<qad::fuzz::Seed>> targets[] = {
      {"document", qad::fuzz::document_seeds()},
      {"stream", qad::fuzz::stream_seeds()},
      {"typed", qad::fuzz::typed_seeds()}};
  for (const auto &[target, seeds] : targets) {
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(corpus / target))
      ++files;
    EXPECT_EQ(files, seeds.size()) << target;
    for (const qad::fuzz::Seed &seed : seeds)
      EXPECT_EQ(file_bytes(corpus / target / seed.name), seed.bytes) << target << "/" << seed.name;
  }
}

void put_u16(std::vector<uint8_t> &payload, size_t at, uint16_t value) {
  payload[at] = static_cast<uint8_t>(value & 0xFF);
  payload[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The lines of the record that ends with the break at position.
Lines record_at(const Lines &calls, uint32_t position) {
  const std::string brk = "break 5 " + std::to_string(position);
  auto end = std::find(calls.begin(), calls.end(), brk);
  auto begin = end;
  while (begin != calls.begin() && std::prev(begin)->rfind("break", 0) != 0 &&
         *std::prev(begin) != "end")
    --begin;
  return Lines(begin, end == calls.end() ? end : end + 1);
}

// Positions from 2^31 on do not fit the BlockFile's signed 32-bit offset:
// no seek goes there. A take there must give the end of the data, not the
// byte the BlockFile happens to stand on.
constexpr uint32_t kFirstUnseekable = 0x80000000u;

TEST(Findings, TakeWhereNoSeekGoesGivesTheEndOfTheData) {
  qad::testhost::MemoryBlockFile file(std::vector<uint8_t>(5000, 'B'));
  file.max_read = 100;  // the BlockFile stands inside the data after a refill
  CharFile *chars = VwBlockToChar(file.block_file());
  EXPECT_EQ(take(chars), 'B');
  EXPECT_EQ(VwCharSeek(chars, static_cast<int32_t>(kFirstUnseekable), VW_SEEK_SET), -1);
  EXPECT_EQ(take(chars), -1);
  EXPECT_EQ(take(chars), -1);
  VwCharToBlock(chars);
}

// The second record reaches beyond the first window, so that the BlockFile
// stands on its bytes when a field or name before the start of the file is
// taken; none of them may show up there.
constexpr char kFarByte = 'B';

Database with_far_bytes(std::vector<Field> fields, std::vector<std::string> first) {
  Database db;
  db.fields = std::move(fields);
  db.records = {std::move(first), {std::string(4000, kFarByte)}};
  return db;
}

// A record whose data start is -32768 puts its field before the start of
// the file; it reads the same each time and shows no byte of the file.
TEST(Findings, FieldBeforeTheStartOfTheFileShowsNoBytesOfIt) {
  std::vector<Block> blocks =
      qad::writer::build_blocks(with_far_bytes({Field::text2("A")}, {"Ann"}));
  Block &record = blocks[blocks.size() - 2];
  constexpr uint16_t kDataStart = 0x8000;
  put_u16(record.payload, qad::format::kRecDataStart, kDataStart);
  put_u16(record.payload, qad::format::kRecEndOffsets, kDataStart + 3);
  const auto image = qad::writer::serialize(blocks);
  Session s(image.bytes);
  ASSERT_EQ(s.open_result, 0);
  s.section();
  s.read();
  const Lines first = record_at(s.recorder.calls, image.record_pos[0]);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].find(kFarByte), std::string::npos) << first[0];
  for (uint32_t position : {image.record_pos[1], image.record_pos[0]}) {
    s.recorder.clear();
    s.read_record(position);
  }
  EXPECT_EQ(s.recorder.calls, first);
}

// A version-4 name offset of -32768 puts the first name before the start of
// the file; it reads as the end of the data.
TEST(Findings, NameBeforeTheStartOfTheFileReadsAsTheEndOfTheData) {
  std::vector<Block> blocks =
      qad::writer::build_blocks(with_far_bytes({Field::text("A"), Field::text("B")}, {"1", "2"}));
  Block &names = blocks[1];
  ASSERT_EQ(names.kind, qad::format::kKindNamesV4);
  const size_t table = qad::format::kNamesV4Table - qad::format::kHeaderSize;
  constexpr uint16_t kBeforeTheFile = 0x8000;
  constexpr int kNameLength = 4;
  put_u16(names.payload, table, kBeforeTheFile);
  put_u16(names.payload, table + 2, kBeforeTheFile + kNameLength);
  Session s(qad::writer::serialize(blocks).bytes);
  ASSERT_EQ(s.open_result, 0);
  s.section();
  ASSERT_EQ(s.recorder.columns.size(), 2u);
  EXPECT_EQ(std::string(s.recorder.columns[0].name), std::string(kNameLength, '\xFF'));
}

// Past the end of the data every byte taken costs the BlockFile a read, so
// the reads count the bytes taken there.
constexpr int kFewReads = 16;
constexpr uint16_t kLyingLength = 30000;

// A record's end offset says its one field is 30000 bytes long while the
// block holds 3: the reader must not take 30000 bytes past the end of the
// file, nor hand them to the host.
TEST(Findings, RecordTakesNoMoreThanItsBlockHolds) {
  Database db;
  db.fields = {Field::text("A")};
  db.records = {{"Ann"}, {"Bob"}};
  std::vector<Block> blocks = qad::writer::build_blocks(db);
  Block &record = blocks[blocks.size() - 2];
  const size_t held = record.payload.size();
  const uint16_t data_start = record.payload[qad::format::kRecDataStart];
  put_u16(record.payload, qad::format::kRecEndOffsets, data_start + kLyingLength);
  const auto image = qad::writer::serialize(blocks);
  Session s(image.bytes);
  ASSERT_EQ(s.open_result, 0);
  s.section();
  const int reads = s.file.calls.read;
  s.read();
  EXPECT_LT(s.file.calls.read - reads, kFewReads);
  const Lines first = record_at(s.recorder.calls, image.record_pos[0]);
  size_t handed_over = 0;
  for (const std::string &line : first)
    if (line.rfind("first", 0) == 0 || line.rfind("more", 0) == 0)
      handed_over += static_cast<size_t>(std::stoi(line.substr(line.find(' ') + 1)));
  EXPECT_LE(handed_over, held);
  EXPECT_EQ(record_at(s.recorder.calls, image.record_pos[1]),
            (Lines{"first 3 0 Bob", "break 5 " + std::to_string(image.record_pos[1])}));
}

// End offsets that go back and forth make every other field of a record
// start again at its first byte: each such field would take the whole block
// once more. A record's fields take no more bytes in all than its block holds.
TEST(Findings, OverlappingFieldsTakeNoMoreThanTheirBlockHolds) {
  constexpr int kFields = 100;
  constexpr size_t kStored = 1000;
  Database db;
  for (int i = 0; i < kFields; ++i) db.fields.push_back(Field::text("F" + std::to_string(i)));
  std::vector<std::string> values(kFields);
  values[0] = std::string(kStored, 'x');
  db.records = {values};
  std::vector<Block> blocks = qad::writer::build_blocks(db);
  Block &record = blocks.back();
  const size_t held = record.payload.size();
  const uint16_t data_start = record.payload[qad::format::kRecDataStart];
  for (int k = 0; k < kFields; ++k)
    put_u16(record.payload, qad::format::kRecEndOffsets + 2 * static_cast<size_t>(k),
            static_cast<uint16_t>(k % 2 == 0 ? data_start + kStored : data_start));
  const auto image = qad::writer::serialize(blocks);
  Session s(image.bytes);
  ASSERT_EQ(s.open_result, 0);
  s.section();
  s.read();
  size_t handed_over = 0;
  for (const std::string &line : s.recorder.calls)
    if (line.rfind("first", 0) == 0 || line.rfind("more", 0) == 0)
      handed_over += static_cast<size_t>(std::stoi(line.substr(line.find(' ') + 1)));
  EXPECT_LE(handed_over, held);
}

// A version-4 name offset says the first name is 30000 bytes long: the column
// keeps 39 of them, and the reader must not take the rest past the end of the
// file.
TEST(Findings, VersionFourNameTakesNoMoreThanTheColumnKeeps) {
  Database db;
  db.fields = {Field::text("A"), Field::text("B")};
  db.records = {{"1", "2"}};
  std::vector<Block> blocks = qad::writer::build_blocks(db);
  Block &names = blocks[1];
  ASSERT_EQ(names.kind, qad::format::kKindNamesV4);
  const size_t table = qad::format::kNamesV4Table - qad::format::kHeaderSize;
  put_u16(names.payload, table + 2, names.payload[table] + kLyingLength);
  Session s(qad::writer::serialize(blocks).bytes);
  ASSERT_EQ(s.open_result, 0);
  const int reads = s.file.calls.read;
  s.section();
  EXPECT_LT(s.file.calls.read - reads, kFewReads);
  ASSERT_EQ(s.recorder.columns.size(), 2u);
}

}  // namespace
