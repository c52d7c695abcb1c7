// Output stays bounded against input: the files that give the most output
// per input byte, in every format. Each row must cost its own bytes of the
// file, so a few bytes can never make rows without end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

// Output bytes per input byte that docs/qad.md promises for every format.
constexpr double kOutputBound = 24;
// Wide rows under names as long as a column name can be: JSON repeats the
// names in every row and `table` pads each column to its name.
constexpr int kFields = 700;
constexpr size_t kNameBytes = 39;
constexpr int kRecords = 400;
constexpr int kHostileBlocks = 100;
constexpr uint16_t kFarOffset = 0x7FFF;

const char* const kFormats[] = {"csv", "tsv",      "jsonl", "json", "sqlite",
                                "sql", "markdown", "table", "xlsx", "html"};

writer::Database wide(int records) {
  writer::Database db;
  for (int i = 0; i < kFields; ++i) {
    std::string name = std::to_string(i);
    name.resize(kNameBytes, 'n');
    db.fields.push_back(writer::Field::text(name));
  }
  for (int i = 0; i < records; ++i) db.records.push_back(std::vector<std::string>(kFields));
  return db;
}

std::vector<uint8_t> with_tail(const std::function<void(std::vector<writer::Block>&)>& add) {
  std::vector<writer::Block> blocks = writer::build_blocks(wide(1));
  add(blocks);
  return writer::serialize(blocks).bytes;
}

void put_u16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Record blocks whose offset tables fit them but whose used lengths and
// fields, every other one 32 KB long, run on into the blocks after them.
std::vector<uint8_t> fields_past_their_block() {
  return with_tail([](std::vector<writer::Block>& blocks) {
    const uint16_t data_start = format::record_table_bytes(kFields);
    writer::Block block;
    block.kind = format::kKindRecord;
    block.payload.assign(data_start, 0);
    block.used = kFarOffset;
    put_u16(block.payload, format::kRecDataStart, data_start);
    for (int k = 0; k < kFields; ++k)
      put_u16(block.payload, format::kRecEndOffsets + 2 * k, k % 2 == 0 ? kFarOffset : data_start);
    blocks.insert(blocks.end(), kHostileBlocks, block);
  });
}

// Headers four bytes apart, each a record block whose used length runs far
// past its length: 04 00 01 FF over and over.
std::vector<uint8_t> records_four_bytes_apart() {
  std::vector<uint8_t> bytes = writer::serialize(writer::build_blocks(wide(1)), false).bytes;
  for (int i = 0; i < kHostileBlocks * kFields / 2; ++i)
    bytes.insert(bytes.end(), {0x04, 0x00, 0x01, 0xFF});
  return bytes;
}

struct BoundCase {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
};

const BoundCase kCases[] = {
    {"SmallestRecordsOfEmptyFields", [] { return writer::write(wide(kRecords)).bytes; }},
    {"FieldsPastTheirBlock", fields_past_their_block},
    {"RecordsFourBytesApart", records_four_bytes_apart},
};

TEST(OutputBound, NoFileGivesMoreThanTheBoundInAnyFormat) {
  TempDir dir;
  for (const BoundCase& c : kCases) {
    const std::vector<uint8_t> bytes = c.bytes();
    const std::string input = dir.path(std::string(c.name) + ".qad");
    write_file(input, std::string(bytes.begin(), bytes.end()));
    for (const char* format : kFormats) {
      const std::string out = dir.path(std::string(c.name) + "." + format);
      const RunResult run = run_qad({"export", input, "-f", format, "-o", out}, dir);
      ASSERT_TRUE(run.code == 0 || run.code == 5) << c.name << " " << format << ": " << run.err;
      const auto written = static_cast<double>(std::filesystem::file_size(out));
      EXPECT_LE(written, kOutputBound * static_cast<double>(bytes.size()))
          << c.name << " " << format << ": " << written << " bytes from " << bytes.size();
    }
  }
}

}  // namespace
}  // namespace qad::tool::testing
