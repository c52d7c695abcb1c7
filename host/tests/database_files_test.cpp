// Files told apart as every front end tells them, and the sentences said of
// their damage, on writer-made databases.
#include "database_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "qad_writer.h"
#include "temp_dir_test.h"

namespace qad::host {
namespace {

using writer::Field;

// Two fields and three records, the sound database that the damaged variants below are made from.
writer::Database customers() {
  writer::Database db;
  db.version = 4;
  db.fields = {Field::text("Name"), Field::number("Age", 0, false)};
  db.records = {{"Ann", "31"}, {"Bob", "42"}, {"Cy", "27"}};
  return db;
}

std::vector<uint8_t> whole() { return writer::write(customers()).bytes; }

// Takes bytes off the end only. less must not exceed the file's size, or the unsigned subtraction
// wraps to a huge length.
std::vector<uint8_t> cut_by(size_t less) {
  std::vector<uint8_t> bytes = whole();
  bytes.resize(bytes.size() - less);
  return bytes;
}

// The blocks are dropped before serializing, so the kind is missing from the file as a whole,
// instead of leaving a gap of overwritten bytes.
std::vector<uint8_t> without_kind(uint8_t kind) {
  std::vector<writer::Block> blocks = writer::build_blocks(customers());
  std::erase_if(blocks, [kind](const writer::Block& b) { return b.kind == kind; });
  return writer::serialize(blocks).bytes;
}

// A length of 0 in the first block ends the chain there, while the blocks after it still stand in
// the bytes.
std::vector<uint8_t> chain_ends_after_version() {
  std::vector<writer::Block> blocks = writer::build_blocks(customers());
  blocks.front().length = 0;
  return writer::serialize(blocks).bytes;
}

// bytes is a function, so each image is built when its case runs and not while the table is
// initialized.
struct FileCase {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  FileKind kind;
  bool taken;  // below a folder
};

// kind is what classify_file must say and taken what looks_like_database must say. The two part
// ways only for NoRecords, which is no database by kind and is taken all the same.
const FileCase kFileCases[] = {
    {"Whole", whole, FileKind::Whole, true},
    {"Empty", [] { return std::vector<uint8_t>{}; }, FileKind::NotDatabase, false},
    {"Zeros", [] { return std::vector<uint8_t>(4096, 0); }, FileKind::NotDatabase, false},
    {"Text", [] { return std::vector<uint8_t>(300, 'x'); }, FileKind::NotDatabase, false},
    // No record block: a database all the same, which reading it reports.
    {"NoRecords", [] { return without_kind(format::kKindRecord); }, FileKind::NotDatabase, true},
    // The filter opens it, and it is damaged all the same.
    {"CutInsideTheLastRecord", [] { return cut_by(3); }, FileKind::Damaged, true},
    // A block the filter needs is lost; the blocks left say it is a database.
    {"NoVersionBlock", [] { return without_kind(format::kKindVersion); }, FileKind::Damaged, true},
    {"NoDescriptors", [] { return without_kind(format::kKindDescriptors); }, FileKind::Damaged,
     true},
    {"ChainEndsAfterTheVersion", chain_ends_after_version, FileKind::Damaged, true},
};

class DatabaseFilesTest : public TempDirTest {
 protected:
  // Each call writes the same f.qad, so a path returned earlier names the newest bytes. Only the
  // image's bytes are filled in.
  std::string saved(const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / "f.qad").string();
    writer::Image image;
    image.bytes = bytes;
    EXPECT_TRUE(writer::save(image, path));
    return path;
  }
};

TEST_F(DatabaseFilesTest, EachFileIsToldApartAndTakenBelowAFolderByItsBlocks) {
  for (const FileCase& c : kFileCases) {
    const std::string path = saved(c.bytes());
    const FileClass file = classify_file(path);
    EXPECT_EQ(file.kind, c.kind) << c.name << ": " << file.probe.problem;
    EXPECT_EQ(looks_like_database(path), c.taken) << c.name;
    // The damage list is filled for Damaged alone; a file that is no database at all has a problem
    // to print but no damage.
    EXPECT_EQ(file.probe.damage.empty(), c.kind != FileKind::Damaged) << c.name;
  }
}

TEST_F(DatabaseFilesTest, WhatCannotBeOpenedIsNeitherADatabaseNorTaken) {
  const std::string fifo = (dir_ / "fifo.qad").string();
  // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so a blocking
  // open would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {(dir_ / "missing.qad").string(), dir_.string(), fifo}) {
    EXPECT_EQ(classify_file(path).kind, FileKind::CannotOpen) << path;
    EXPECT_FALSE(looks_like_database(path)) << path;  // and the FIFO never blocks
  }
}

// The order of the list picks the fault that is named, not the offset: with 3701 listed before
// 128, the sentence gives 3701. The others are only counted, equal entries each on their own, so
// three entries give "and 2 more".
TEST(DamageSummary, TheFirstFaultItsOffsetAndHowManyMore) {
  const Damage early{DamageKind::ChainEndsEarly, 3701, 1, "the chain ends early"};
  const Damage missing{DamageKind::StructureMissing, 128, 1, "no settings block"};
  const struct {
    std::vector<Damage> damage;
    std::string summary;
  } cases[] = {
      {{}, ""},
      {{early}, "the chain ends early (at offset 3701)"},
      {{early, missing}, "the chain ends early (at offset 3701; and 1 more)"},
      {{missing, early, early}, "no settings block (at offset 128; and 2 more)"},
  };
  for (const auto& c : cases) EXPECT_EQ(damage_summary(c.damage), c.summary);
}

TEST(CutRecordText, TheFieldsThatReadEmptyByName) {
  const std::vector<std::string> names = {"Name", "Phone", "Age", "Price"};
  const std::string cut = "record 7 at byte 3701 is cut by the end of the file: ";
  const struct {
    // Byte offset, index of the first field that reads empty, number of fields. {3701, 1, 4} loses
    // the fields 1 to 3, named 'Phone'..'Price'; {3701, 3, 4} loses only field 3 and takes the
    // singular sentence.
    CutRecord record;
    std::vector<std::string> names;
    std::string tail;
  } cases[] = {
      {{3701, 1, 4}, names, "fields 'Phone'..'Price' are empty"},
      {{3701, 3, 4}, names, "field 'Price' is empty"},
      {{3701, 0, 4}, names, "fields 'Name'..'Price' are empty"},
      // Nothing lost, or more fields than names: no name is made up.
      {{3701, 4, 4}, names, "all its fields lie in the file"},
      {{3701, 2, 5}, names, "all its fields lie in the file"},
      {{3701, 0, 0}, names, "all its fields lie in the file"},
      {{3701, 0, 1}, {}, "all its fields lie in the file"},
      // A name is written as it is, quotes and all.
      {{3701, 0, 1}, {"it's"}, "field 'it's' is empty"},
  };
  // The record number 7 is passed in apart from the record, while the offset in the sentence comes
  // from the CutRecord.
  for (const auto& c : cases)
    EXPECT_EQ(cut_record_text(7, c.record, c.names), cut + c.tail) << c.tail;
}

}  // namespace
}  // namespace qad::host
