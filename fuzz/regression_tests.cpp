// What the fuzzers found, kept as small files made by our writer, and the
// seed corpus read under several host plans with every promise checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "document_run.h"
#include "qad_format.h"
#include "qad_writer.h"
#include "recorder.h"
#include "seeds.h"

namespace {

namespace fmt = qad::format;
using qad::fuzz::HostPlan;
using qad::fuzz::run_document;
using qad::testhost::Session;
using qad::writer::Block;
using qad::writer::Database;
using qad::writer::Field;
using Lines = std::vector<std::string>;

// The ways a host drives a document: in one go, stopping after every record
// and reading on from a saved point, in one-byte reads, reading records again.
const HostPlan kPlans[] = {
    {},
    {.stop_every = 1, .restore = true},
    {.stop_every = 3, .max_read = 1, .rereads = 4, .section_twice = true, .restore = true},
    {.max_read = 7, .rereads = 255, .end_break_zero = true},
};

TEST(Seeds, EveryPromiseHoldsUnderEveryPlan) {
  for (const qad::fuzz::Seed &seed : qad::fuzz::document_seeds()) {
    for (const HostPlan &plan : kPlans) {
      const auto result = run_document(seed.bytes, plan);
      EXPECT_EQ(result.problem, "") << seed.name << " stop_every " << plan.stop_every;
    }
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
      {"document", qad::fuzz::document_seeds()}, {"stream", qad::fuzz::stream_seeds()}};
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

// A record whose data start is -32768 puts its fields before the start of
// the file: at positions from 2^31 on, which no BlockFile can seek to. They
// must read as the end of the data, the same each time, and not as the bytes
// the BlockFile happened to stand on.
TEST(Findings, DISABLED_UnseekablePositionReadsAsTheEndOfTheData) {
  Database db;
  db.fields = {Field::text2("A")};
  // The second record reaches beyond the first read, so that the BlockFile
  // stands on its bytes when the first record's field is taken.
  db.records = {{"Ann"}, {std::string(4000, 'B')}};
  std::vector<Block> blocks = qad::writer::build_blocks(db);
  Block &record = blocks[blocks.size() - 2];
  constexpr uint16_t kDataStart = 0x8000;
  put_u16(record.payload, fmt::kRecDataStart, kDataStart);
  put_u16(record.payload, fmt::kRecEndOffsets, kDataStart + 3);
  const auto image = qad::writer::serialize(blocks);
  Session s(image.bytes);
  ASSERT_EQ(s.open_result, 0);
  s.section();
  s.read();
  const Lines first = record_at(s.recorder.calls, image.record_pos[0]);
  EXPECT_EQ(first, (Lines{"text     ", "break 5 " + std::to_string(image.record_pos[0])}));
  for (uint32_t position : {image.record_pos[1], image.record_pos[0]}) {
    s.recorder.clear();
    s.read_record(position);
  }
  EXPECT_EQ(s.recorder.calls, first);
}

}  // namespace
