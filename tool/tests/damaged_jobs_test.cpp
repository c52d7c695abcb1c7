// Damaged files read in runs: whatever the damage, several threads write
// what one thread writes, byte for byte, with the same messages and exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

constexpr int kRecords = 5000;  // about 1 MB: several runs
// Damage at about one record in this many: every run then starts near some.
constexpr int kDamageEvery = 25;
// Offsets in a record block: the byte before the offset table, then the
// start of the data and the end of each field, 16-bit little-endian.
constexpr size_t kPayload = 11;
constexpr size_t kDataStart = kPayload + 1;
constexpr auto kTimeBudget = std::chrono::seconds(20);
constexpr int kMaxFiles = 60;
constexpr int kExitIncomplete = 5;  // damage told, whether records were written or none

writer::Database sample(int version) {
  writer::Database db;
  db.version = version;
  db.fields = {Field::text("A"), Field::text2("B"), Field::number("N", 2, false), Field::text("C")};
  for (int i = 0; i < kRecords; ++i) {
    const std::string n = std::to_string(i);
    db.records.push_back({std::string(2 + i % 5, 'a'), "b" + n, n, std::string(8 + i % 90, 'c')});
  }
  return db;
}

void put_i16(std::vector<uint8_t>& bytes, size_t at, int16_t value) {
  bytes[at] = static_cast<uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Lying offsets, negative lengths and stray bytes in some of the records.
std::vector<uint8_t> damaged(const writer::Image& image, std::mt19937& random) {
  std::vector<uint8_t> bytes = image.bytes;
  std::uniform_int_distribution<int> pick(0, kDamageEvery - 1);
  std::uniform_int_distribution<int> offset(-40000, 40000);
  std::uniform_int_distribution<int> entry(0, 4);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const uint32_t record : image.record_pos) {
    if (pick(random) != 0 || record + kDataStart + 10 >= bytes.size()) continue;
    const size_t at = record + kDataStart + 2 * static_cast<size_t>(entry(random));
    switch (pick(random) % 3) {
      case 0: put_i16(bytes, at, static_cast<int16_t>(offset(random))); break;
      case 1: put_i16(bytes, at, static_cast<int16_t>(-(offset(random) & 0x7FFF))); break;
      default:
        bytes[record + static_cast<size_t>(byte(random)) % 64] = static_cast<uint8_t>(byte(random));
    }
  }
  return bytes;
}

RunResult export_with_jobs(const std::string& db, const std::string& jobs, const TempDir& dir) {
  return run_qad({"export", db, "-f", "csv", "--jobs", jobs}, dir);
}

TEST(DamagedJobs, SeveralThreadsWriteWhatOneWritesOfDamagedFiles) {
  TempDir dir;
  const writer::Image images[] = {writer::write(sample(4)), writer::write(sample(3))};
  std::mt19937 random(17);
  const auto start = std::chrono::steady_clock::now();
  int files = 0;
  for (; files < kMaxFiles && std::chrono::steady_clock::now() - start < kTimeBudget; ++files) {
    const writer::Image& image = images[files % 2];
    const std::string db = dir.path("damaged.qad");
    const std::vector<uint8_t> bytes = damaged(image, random);
    write_file(db, std::string(bytes.begin(), bytes.end()));
    const RunResult one = export_with_jobs(db, "1", dir);
    const RunResult several = export_with_jobs(db, "4", dir);
    EXPECT_EQ(several.code, one.code) << "file " << files;
    EXPECT_EQ(several.err, one.err) << "file " << files;
    if (several.out != one.out) {
      ADD_FAILURE() << "file " << files << " (version " << 4 - files % 2
                    << "): the output differs with --jobs 4";
      write_file(dir.path("differs.qad"), std::string(bytes.begin(), bytes.end()));
    }
  }
  EXPECT_GE(files, 10);
}

// A version-3 file whose names block claims 0x7FFF used bytes, more than
// its count can ever pass, and whose last name marker is damaged: the
// search for the last name runs on through every record to the end.
std::vector<uint8_t> names_running_to_the_end() {
  writer::Database db;
  db.version = 3;
  db.fields = {Field::text("First"), Field::text("Second"), Field::text("Third")};
  for (int i = 0; i < 40000; ++i)
    db.records.push_back(
        {"first " + std::to_string(i), std::string(80 + i % 40, 's'), std::string(60, 't')});
  std::vector<writer::Block> blocks = writer::build_blocks(db);
  const auto names = std::find_if(blocks.begin(), blocks.end(), [](const writer::Block& block) {
    return block.kind == 2 && block.block_class >= 8;
  });
  EXPECT_NE(names, blocks.end());
  names->used = 0x7FFF;
  constexpr std::array<uint8_t, 3> kMarker = {0x01, 0x00, 0xFA};
  const auto last =
      std::find_end(names->payload.begin(), names->payload.end(), kMarker.begin(), kMarker.end());
  EXPECT_NE(last, names->payload.end());
  last[2] = 0xFB;
  return writer::serialize(blocks).bytes;
}

// Bytes qad read from files while exporting with jobs threads.
uint64_t bytes_read(const std::string& db, const std::string& jobs, const TempDir& dir) {
  const std::string export_line = "QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " +
                                  shell_quoted(QAD_BINARY) + " export " + shell_quoted(db) +
                                  " -f csv --jobs " + jobs + " >/dev/null 2>&1";
  // A shell's counts include those of the children it has waited for.
  const RunResult counted =
      run_shell("{ " + export_line + "; sed -n 's/^rchar: //p' /proc/$$/io; }", dir);
  EXPECT_EQ(counted.code, 0) << counted.err;
  return std::stoull(counted.out);
}

TEST(DamagedJobs, NamesRunningToTheEndAreReadOncePerRun) {
  TempDir dir;
  const std::vector<uint8_t> bytes = names_running_to_the_end();
  const std::string db = dir.path("names.qad");
  write_file(db, std::string(bytes.begin(), bytes.end()));
  const uint64_t one = bytes_read(db, "1", dir);
  const uint64_t several = bytes_read(db, "4", dir);
  // One thread reads the file twice (the names, then the records); in runs
  // each run's names read on to its own end, not to the file's: one more time.
  EXPECT_GE(one, 2 * bytes.size());
  EXPECT_LT(several, 2 * one) << "one thread read " << one << " bytes";
}

// Records enough for a chain walked in pieces on several threads and cut
// into many runs, most of them before the damage near its end.
constexpr int kLargeRecords = 60000;
// The damaged record: this many before the last.
constexpr int kDamageFromTheEnd = 50;

writer::Database large() {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::number("N", 0, false), Field::text("Note")};
  for (int i = 0; i < kLargeRecords; ++i) {
    const std::string n = std::to_string(i);
    db.records.push_back({"name " + n, n, std::string(60 + i % 70, 'n')});
  }
  return db;
}

// The chain of a large database, its settings block moved after the
// records when asked, ended near its end by a record whose length is zeroed.
std::vector<uint8_t> ended_late(bool settings_last) {
  std::vector<writer::Block> blocks = writer::build_blocks(large());
  if (settings_last) {
    const auto settings = std::find_if(blocks.begin(), blocks.end(), [](const writer::Block& b) {
      return b.kind == format::kKindSettings;
    });
    EXPECT_NE(settings, blocks.end());
    std::rotate(settings, settings + 1, blocks.end());
  }
  writer::Image image = writer::serialize(blocks);
  const uint32_t damaged = image.record_pos[kLargeRecords - kDamageFromTheEnd];
  image.bytes[damaged + format::kHeaderLength] = 0;
  image.bytes[damaged + format::kHeaderLength + 1] = 0;
  return image.bytes;
}

struct LateDamage {
  const char* name;
  bool settings_last;  // the file lacks its settings once the chain ends: refused
};

// What one export tells, on standard output or into -o FILE.
struct Told {
  int code = -1;
  std::string err;
  std::string out;
  std::vector<std::string> entries;  // of the directory after the export
};

Told export_to(const std::string& db, const std::string& jobs, bool to_file, const TempDir& dir) {
  std::vector<std::string> args = {"export", db, "-f", "csv", "--jobs", jobs};
  if (to_file) args.insert(args.end(), {"-o", dir.path("out.csv")});
  const RunResult run = run_qad(args, dir);
  Told told{run.code, run.err, run.out, dir.entries()};
  if (to_file && std::filesystem::exists(dir.path("out.csv"))) {
    told.out = read_file(dir.path("out.csv"));
    std::filesystem::remove(dir.path("out.csv"));
  }
  return told;
}

// Damage past the runs read before the walk of the chain ends: what one
// thread tells on standard output is told at every thread count and into a
// file, and a file refused leaves nothing anywhere.
TEST(DamagedJobs, DamageNearTheEndOfALargeFileIsToldAsOneThreadTellsIt) {
  const LateDamage cases[] = {{"records missing past the damage", false},
                              {"refused: no settings", true}};
  for (const LateDamage& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db = dir.path("late.qad");
    const std::vector<uint8_t> bytes = ended_late(c.settings_last);
    write_file(db, std::string(bytes.begin(), bytes.end()));
    const Told one = export_to(db, "1", false, dir);
    EXPECT_EQ(one.code, kExitIncomplete) << one.err;
    EXPECT_EQ(one.entries, std::vector<std::string>{"late.qad"});
    if (c.settings_last) {
      EXPECT_EQ(one.out, "");
    } else {
      const auto row_of = [](int record) { return "\nname " + std::to_string(record) + ","; };
      EXPECT_NE(one.out.find(row_of(kLargeRecords - kDamageFromTheEnd - 1)), std::string::npos);
      EXPECT_EQ(one.out.find(row_of(kLargeRecords - kDamageFromTheEnd)), std::string::npos);
    }
    EXPECT_NE(one.err.find(db + ": damaged:"), std::string::npos) << one.err;
    for (const bool to_file : {false, true})
      for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string(to_file ? "-o FILE" : "standard output") + ", --jobs " + jobs);
        const Told told = export_to(db, jobs, to_file, dir);
        EXPECT_EQ(told.code, one.code);
        EXPECT_EQ(told.err, one.err);
        EXPECT_TRUE(told.out == one.out) << told.out.size() << " bytes against " << one.out.size();
        const std::vector<std::string> written =
            c.settings_last || !to_file ? std::vector<std::string>{"late.qad"}
                                        : std::vector<std::string>{"late.qad", "out.csv"};
        EXPECT_EQ(told.entries, written);
      }
  }
}

}  // namespace
}  // namespace qad::tool::testing
