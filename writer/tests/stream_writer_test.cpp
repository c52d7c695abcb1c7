// The streaming writer must give the same bytes as building the image in memory.
#include <gtest/gtest.h>

#include <cstdio>

#include "qad_writer.h"

namespace qad::writer {
namespace {

// Compares the file that StreamWriter produces record by record with the image that write builds
// at once, and checks how a path that cannot be opened is reported. The helper reads a whole file
// and returns nothing if it cannot open it, which then fails the comparison with a real image.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  // The int keeps a 0xFF byte distinct from EOF; a char could end the loop early.
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return bytes;
}

TEST(StreamWriter, WritesWhatWriteBuilds) {
  struct Case {
    int version;
    size_t header_records;
  };
  // The last case leaves two records in the header database, so the writer must put those out
  // before the added ones.
  const Case cases[] = {{4, 0}, {3, 0}, {3, 2}};
  for (const Case& c : cases) {
    Database db;
    db.version = c.version;
    // In version 3 this splits the names: the first marker ends at payload 8, below 12, the second
    // at 23, so the names take two blocks.
    db.names_v3_block_capacity = 12;
    db.fields = {Field::text("Title"), Field::money("Price", true), Field::time("At").unnamed()};
    db.settings.date_style = 3;
    for (int i = 0; i < 50; ++i)
      db.records.push_back({std::string(i * 7, 'a' + i % 26), std::to_string(i) + ".25",
                            "10:3" + std::to_string(i % 10)});

    Database header = db;
    header.records.resize(c.header_records);
    const std::string path = ::testing::TempDir() + "stream_writer.qad";
    StreamWriter writer(path, header);
    // Starts after the records already in the header, so that none is written twice.
    for (size_t i = c.header_records; i < db.records.size(); ++i) writer.add_record(db.records[i]);
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(file_bytes(path), write(db).bytes) << "version " << c.version;
  }
}

// Neither the constructor nor add_record reports the missing directory; the caller learns of it
// from finish.
TEST(StreamWriter, UnwritablePathFails) {
  Database db;
  db.fields = {Field::text("a")};
  StreamWriter writer(::testing::TempDir() + "no/such/dir/out.qad", db);
  writer.add_record({"x"});
  EXPECT_FALSE(writer.finish());
}

}  // namespace
}  // namespace qad::writer
