// The layout of writer-made databases, whole and damaged in the ways real
// files are; random bytes; a chain that would pass 4 GiB; a file BlockFile
// past 2 GiB and past its end.
#include "file_layout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "block_file.h"
#include "qad_writer.h"
#include "temp_dir_test.h"

namespace qad::host {
namespace {

using writer::Block;
using writer::Field;

constexpr int kRecords = 40;

writer::Database people(int version) {
  writer::Database db;
  db.version = version;
  db.fields = {Field::text("Name"), Field::number("Age", 0, false), Field::date("Born")};
  for (int i = 0; i < kRecords; ++i)
    db.records.push_back({"person " + std::to_string(i), std::to_string(20 + i), "1970/01/02"});
  return db;
}

class LayoutTest : public TempDirTest {
 protected:
  FileLayout layout_of(const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / "l.qad").string();
    writer::Image image;
    image.bytes = bytes;
    EXPECT_TRUE(writer::save(image, path));
    BlockFilePtr file = open_file(path);
    ByteWindow in(file.get());
    LayoutOptions options;
    options.list_blocks = true;
    return read_layout(in, options);
  }
};

// The index in the chain of the k'th record block.
size_t record_index(const std::vector<Block>& blocks, int k) {
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].kind == format::kKindRecord && k-- == 0) return i;
  return blocks.size();
}

using Damage = std::function<std::vector<uint8_t>(int version)>;

std::vector<uint8_t> edited(int version, const std::function<void(std::vector<Block>&)>& edit) {
  std::vector<Block> blocks = writer::build_blocks(people(version));
  edit(blocks);
  return writer::serialize(blocks).bytes;
}

struct LayoutCase {
  const char* name;
  Damage damage;
  bool whole;
  std::optional<DamageKind> kind;  // reported first, when it is sure
  int reachable;                   // plausible records, chain and scan together
};

const LayoutCase kLayoutCases[] = {
    {"Whole", [](int v) { return writer::write(people(v)).bytes; }, true, {}, kRecords},
    {"ZeroLengthMidway",
     [](int v) { return edited(v, [](auto& b) { b[record_index(b, 10)].length = 0; }); }, false,
     DamageKind::ChainEndsEarly, kRecords},
    {"LengthIntoTheNextBlock",
     [](int v) {
       return edited(v, [](auto& b) {
         Block& r = b[record_index(b, 10)];
         r.length = static_cast<int16_t>(format::kHeaderSize + r.payload.size() + 5);
       });
     },
     false, std::nullopt, kRecords},
    {"UsedTooShortForTheTable",
     [](int v) {
       return edited(v, [](auto& b) { b[record_index(b, 3)].used = format::kHeaderSize + 2; });
     },
     false, DamageKind::RecordTooShort, kRecords - 1},
    {"OffsetsGoBack",
     [](int v) {
       return edited(v, [](auto& b) {
         std::vector<uint8_t>& p = b[record_index(b, 5)].payload;
         p[format::kRecEndOffsets] = 0xFF;  // the first end offset far past the others
         p[format::kRecEndOffsets + 1] = 0x0F;
       });
     },
     false, DamageKind::RecordNotSound, kRecords - 1},
    {"KindByteHit",
     [](int v) { return edited(v, [](auto& b) { b[record_index(b, 7)].kind = 0x33; }); }, false,
     DamageKind::RecordsPassedOver, kRecords},
    {"CutShort",
     [](int v) {
       std::vector<uint8_t> bytes = writer::write(people(v)).bytes;
       bytes.resize(bytes.size() - 30);
       return bytes;
     },
     false, DamageKind::ChainPastEnd, kRecords - 1},
    {"NoDescriptors",
     [](int v) {
       return edited(v, [](auto& b) {
         std::erase_if(b, [](const Block& x) { return x.kind == format::kKindDescriptors; });
       });
     },
     false, DamageKind::StructureMissing, kRecords},
    {"VersionBlockZeroed",
     [](int v) {
       std::vector<uint8_t> bytes = writer::write(people(v)).bytes;
       std::fill_n(bytes.begin() + format::kChainStart, format::kVersionByte + 1, 0);
       return bytes;
     },
     false, DamageKind::ChainEndsEarly, kRecords},
    // A file cut exactly where a block begins, or without its end header:
    // nothing is cut inside a block, but the end mark is gone.
    {"CutAtABlockBoundary",
     [](int v) {
       const writer::Image image = writer::write(people(v));
       return std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + image.record_pos[20]);
     },
     false, DamageKind::EndMarkMissing, 20},
    {"EndMarkRemoved",
     [](int v) {
       std::vector<uint8_t> bytes = writer::write(people(v)).bytes;
       bytes.resize(bytes.size() - format::kHeaderSize);
       return bytes;
     },
     false, DamageKind::EndMarkMissing, kRecords},
};

TEST_F(LayoutTest, DamageIsFoundAndRecordsAreReached) {
  for (const LayoutCase& c : kLayoutCases)
    for (int version : {3, 4}) {
      const FileLayout layout = layout_of(c.damage(version));
      const std::string name = std::string(c.name) + " v" + std::to_string(version);
      if (c.kind) {
        ASSERT_FALSE(layout.damage.empty()) << name;
        EXPECT_EQ(layout.damage.front().kind, *c.kind)
            << name << ": " << layout.damage.front().what;
      }
      EXPECT_EQ(layout.whole(), c.whole) << name;
      EXPECT_EQ(layout.chain_plausible + layout.found_records, uint64_t(c.reachable)) << name;
      EXPECT_EQ(layout.fields, 3u) << name;
    }
}

// Record headers four bytes apart (04 00 01 FF): each one's offset table
// runs into the blocks after it, so none is written.
TEST_F(LayoutTest, RecordsFourBytesApartAreNotWritten) {
  std::vector<uint8_t> bytes = writer::serialize(writer::build_blocks(people(4)), false).bytes;
  for (int i = 0; i < 1000; ++i) bytes.insert(bytes.end(), {0x04, 0x00, 0x01, 0xFF});
  const FileLayout layout = layout_of(bytes);
  EXPECT_EQ(layout.chain_plausible, uint64_t(kRecords));
  ASSERT_FALSE(layout.not_written.empty());
  EXPECT_EQ(layout.not_written.size(), layout.chain_records - layout.chain_plausible);
}

// A chain record that cannot hold a row soundly is not written; one whose
// table does not fit but whose fields all lie in its own bytes is.
TEST_F(LayoutTest, ARecordThatCannotHoldARowIsNotWritten) {
  struct NotWrittenCase {
    const char* name;
    std::function<void(Block&)> damage;
    bool written;
    DamageKind kind;
  };
  const NotWrittenCase cases[] = {
      {"UsedTooShortForTheTable", [](Block& r) { r.used = format::kHeaderSize + 2; }, false,
       DamageKind::RecordTooShort},
      {"AFieldFarPastItsBlock",
       [](Block& r) {
         r.payload[format::kRecEndOffsets] = 0xFF;
         r.payload[format::kRecEndOffsets + 1] = 0x0F;
       },
       false, DamageKind::RecordNotSound},
      {"UsedOneBytePastItsLength",
       [](Block& r) { r.used = static_cast<uint16_t>(format::kHeaderSize + r.payload.size() + 1); },
       true, DamageKind::RecordTableDoesNotFit},
  };
  for (const NotWrittenCase& c : cases) {
    std::vector<Block> blocks = writer::build_blocks(people(4));
    c.damage(blocks[record_index(blocks, 3)]);
    const writer::Image image = writer::serialize(blocks);
    const FileLayout layout = layout_of(image.bytes);
    EXPECT_EQ(layout.not_written.empty(), c.written) << c.name;
    if (!c.written) {
      const std::vector<BlockPositions::Run> only_the_fourth = {{image.record_pos[3], 0, 1}};
      EXPECT_EQ(layout.not_written.runs(), only_the_fourth) << c.name;
    }
    ASSERT_FALSE(layout.damage.empty()) << c.name;
    EXPECT_EQ(layout.damage.front().kind, c.kind) << c.name << ": " << layout.damage.front().what;
  }
}

// The rule never takes random bytes for records, with or without the head
// of a database before them.
TEST_F(LayoutTest, RandomBytesHoldNoRecords) {
  std::mt19937 random(11);
  writer::Database head = people(4);
  head.records.clear();
  std::vector<uint8_t> structure = writer::write(head).bytes;
  structure.resize(structure.size() - format::kHeaderSize);  // no end of the chain
  for (const bool with_head : {false, true}) {
    std::vector<uint8_t> bytes = with_head ? structure : std::vector<uint8_t>{};
    for (int i = 0; i < 4 << 20; ++i) bytes.push_back(static_cast<uint8_t>(random()));
    const FileLayout layout = layout_of(bytes);
    EXPECT_EQ(layout.found_records, 0u) << with_head;
    EXPECT_EQ(layout.chain_plausible, 0u) << with_head;
  }
}

// A source as large as a chain can name, with a header every 32 767 bytes.
struct EndlessChain {
  uint64_t size() const { return format::kPositionLimit - 1; }
  bool read(uint32_t, uint8_t* out, size_t count) const {
    std::fill(out, out + count, 0);
    out[format::kHeaderLength] = 0xFF;
    out[format::kHeaderLength + 1] = 0x7F;
    out[format::kHeaderKind] = format::kKindRecord;
    return true;
  }
};

TEST(Chain, AWalkEndsBeforeItWouldPass4GiB) {
  EndlessChain source;
  uint64_t steps = 0;
  const format::ChainStop stop = format::walk_chain(source, [&](const format::BlockHeader&) {
    ++steps;
    return true;
  });
  EXPECT_EQ(stop.reason, format::ChainEnd::Wraps);
  EXPECT_EQ(steps, (format::kPositionLimit - format::kChainStart) / 0x7FFF + 1);
}

// A sparse file: bytes past 2 GiB are reached by an absolute seek.
TEST_F(LayoutTest, AFileIsReadPast2GiB) {
  const std::string path = (dir_ / "sparse").string();
  constexpr uint32_t kFar = (uint32_t{1} << 31) + 10;
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "far", 3, kFar), 3);
    ::close(fd);
  }
  BlockFilePtr file = open_file(path);
  ASSERT_EQ(file->seek(file.get(), VW_SEEK_SET, static_cast<int32_t>(kFar)), 0);
  char bytes[4] = {};
  uint32_t count = 0;
  ASSERT_EQ(file->read(file.get(), bytes, sizeof bytes, &count), 0);
  EXPECT_EQ(std::string(bytes, count), "far");
  uint32_t pos = 0;
  file->tell(file.get(), &pos);
  EXPECT_EQ(pos, kFar + 3);
}

// A sparse file of 4 GiB (it costs no disk) whose chain ends after its
// structure, with its records written just below the last position a
// 32-bit offset names: the scan finds each at its own offset.
TEST_F(LayoutTest, RecordsJustBelow4GiBAreFoundWhereTheyLie) {
  constexpr uint64_t kFileSize = uint64_t{1} << 32;
  constexpr uint32_t kSlack = 64;
  const writer::Image image = writer::write(people(4));
  const uint32_t first = image.record_pos.front();
  std::vector<uint8_t> head(image.bytes.begin(), image.bytes.begin() + first);
  head.insert(head.end(), format::kHeaderSize, 0);  // the chain ends after the structure
  const std::vector<uint8_t> records(image.bytes.begin() + first,
                                     image.bytes.begin() + image.end_pos);
  const uint32_t at = static_cast<uint32_t>(kFileSize - kSlack - records.size());
  const std::string path = (dir_ / "sparse4g.qad").string();
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    ASSERT_EQ(::pwrite(fd, records.data(), records.size(), at), ssize_t(records.size()));
    ASSERT_EQ(::ftruncate(fd, kFileSize), 0);
    ::close(fd);
  }
  BlockFilePtr file = open_file(path);
  ByteWindow in(file.get());
  LayoutOptions options;
  options.list_blocks = true;
  const FileLayout layout = read_layout(in, options);
  EXPECT_EQ(layout.found_records, uint64_t(kRecords));
  ASSERT_FALSE(layout.damage.empty());
  EXPECT_EQ(layout.damage.front().kind, DamageKind::ChainEndsEarly);
  std::vector<uint32_t> found;
  for (const LayoutBlock& block : layout.blocks)
    if (!block.in_chain) found.push_back(block.header.pos);
  std::vector<uint32_t> expected;
  for (const uint32_t pos : image.record_pos) expected.push_back(at + (pos - first));
  EXPECT_EQ(found, expected);
}

// The blocks are listed from a second reading of the file: should the file
// change in between (here it is cut to half its size as the first block is
// handed over), the listing stops with an error rather than end short, for
// a found record or one of the chain alike.
TEST_F(LayoutTest, AListingOfAFileThatChangesStops) {
  constexpr int kManyRecords = 20000;  // several windows of the file
  writer::Database db = people(4);
  db.records.resize(kManyRecords, db.records.front());
  writer::Image image = writer::write(db);
  struct Case {
    const char* name;
    bool chain_cut;  // a record block's length zeroed: the rest are found by the scan
  };
  for (const Case c : {Case{"chain whole", false}, Case{"records found by the scan", true}}) {
    writer::Image changed = image;
    if (c.chain_cut) {
      const uint32_t pos = image.record_pos[kManyRecords / 4];
      std::fill_n(changed.bytes.begin() + pos + format::kHeaderLength, 2, 0);
    }
    const std::string path = (dir_ / "changes.qad").string();
    ASSERT_TRUE(writer::save(changed, path));
    BlockFilePtr file = open_file(path);
    ByteWindow in(file.get());
    LayoutOptions options;
    uint64_t handed = 0;
    options.on_block = [&](const FileLayout&, const LayoutBlock&) {
      if (handed++ == 0) std::filesystem::resize_file(path, changed.bytes.size() / 2);
    };
    EXPECT_THROW(read_layout(in, options), LayoutReadError) << c.name;
    EXPECT_GT(handed, 0u) << c.name;
    EXPECT_LT(handed, uint64_t{kManyRecords}) << c.name;
  }
}

uint64_t read_calls() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    uint64_t value = 0;
    io >> value;
    if (key == "syscr:") return value;
  }
  return 0;
}

TEST_F(LayoutTest, ReadsAtTheEndCostNoSystemCall) {
  const std::string path = (dir_ / "small").string();
  std::ofstream(path) << "abc";
  BlockFilePtr file = open_file(path);
  if (read_calls() == 0) GTEST_SKIP() << "no /proc/self/io here";
  const uint64_t before = read_calls();
  char byte = 0;
  uint32_t count = 1;
  for (int i = 0; i < 1000; ++i) {
    file->seek(file.get(), VW_SEEK_SET, 3 + i);
    ASSERT_EQ(file->read(file.get(), &byte, 1, &count), 0);
    EXPECT_EQ(count, 0u);
  }
  EXPECT_LT(read_calls() - before, 10u);
}

}  // namespace
}  // namespace qad::host
