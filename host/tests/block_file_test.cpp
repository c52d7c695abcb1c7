// The file BlockFile through its slots, as the filter calls them.
#include "block_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "temp_dir_test.h"

namespace qad::host {
namespace {

namespace fs = std::filesystem;

class BlockFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir_ / "sub");
    write("sub/main.db", "0123456789");
    write("sub/other.db", "other");
    write("outside.db", "outside");
  }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string read_all(BlockFile* file) {
    std::string out;
    char buffer[3];
    for (uint32_t count = 0; file->read(file, buffer, sizeof buffer, &count) == 0 && count;)
      out.append(buffer, count);
    return out;
  }

  // Opens a base name through the parent's open slot, as VwBlockOpen does.
  static BlockFilePtr open_base_name(BlockFile* parent, const std::string& name) {
    BaseNameRecord record{};
    record.parent = parent;
    name.copy(record.name, sizeof record.name - 1);
    BlockFile* opened = nullptr;
    if (parent->open(&opened, VW_OPEN_BY_BASENAME, &record, 1) != 0) return nullptr;
    return BlockFilePtr(opened);
  }
};

// Another reader shows the same bytes, even once the file grows or goes
// away by its name, and keeps a position of its own; a view has none.
TEST_F(BlockFileTest, AnotherReaderReadsTheSameFileApart) {
  BlockFilePtr file = open_file(path("sub/main.db"));
  ASSERT_EQ(file->seek(file.get(), VW_SEEK_SET, 4), 0);
  BlockFilePtr other = another_reader(file.get());
  ASSERT_NE(other, nullptr);
  write("sub/main.db.new", "replaced");
  fs::rename(dir_ / "sub/main.db.new", dir_ / "sub/main.db");
  EXPECT_EQ(read_all(other.get()), "0123456789");
  EXPECT_EQ(read_all(file.get()), "456789");
  EXPECT_EQ(another_reader(overlay(file.get(), {}).get()), nullptr);
}

TEST_F(BlockFileTest, ReadsSeeksAndTellsLikeAStream) {
  BlockFilePtr file = open_file(path("sub/main.db"));
  EXPECT_EQ(size_of(file.get()), 10u);
  EXPECT_EQ(read_all(file.get()), "0123456789");
  uint32_t pos = 0;
  ASSERT_EQ(file->seek(file.get(), VW_SEEK_END, -3), 0);
  ASSERT_EQ(file->tell(file.get(), &pos), 0);
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(read_all(file.get()), "789");
  ASSERT_EQ(file->seek(file.get(), VW_SEEK_SET, 20), 0);  // beyond the end: reads give nothing
  EXPECT_EQ(read_all(file.get()), "");
  EXPECT_NE(file->seek(file.get(), VW_SEEK_CUR, -100), 0);
}

// A read_ahead view serves small reads from a larger one: whatever the
// order of seeks and sizes, across the ends of what it holds and up to the
// end of the file, each read gives the file's own bytes and moves the
// position by what it gave.
TEST_F(BlockFileTest, AReadAheadViewGivesTheFilesBytesWhateverTheReads) {
  std::string bytes(300 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  write("big.db", bytes);
  BlockFilePtr file = open_file(path("big.db"));
  BlockFilePtr view = read_ahead(file.get());
  struct Read {
    uint32_t at, size;
  };
  const uint32_t held = 64 * 1024;
  const uint32_t last = static_cast<uint32_t>(bytes.size());
  const Read reads[] = {{0, 2048},
                        {2048, 2048},
                        {held - 100, 2048},
                        {10, 5},
                        {held, 1},
                        {200000, 70000},
                        {199000, 3000},
                        {last - 10, 2048},
                        {last - 2048, 2048},
                        {5, held - 1},
                        {3, 1},
                        {last, 2048}};
  for (const Read& read : reads) {
    ASSERT_EQ(view->seek(view.get(), VW_SEEK_SET, static_cast<int32_t>(read.at)), 0);
    std::string got(read.size, '\0');
    uint32_t count = 0;
    ASSERT_EQ(view->read(view.get(), got.data(), read.size, &count), 0);
    got.resize(count);
    EXPECT_EQ(got, bytes.substr(std::min<size_t>(read.at, bytes.size()), read.size))
        << read.at << " " << read.size;
    uint32_t pos = 0;
    view->tell(view.get(), &pos);
    EXPECT_EQ(pos, read.at + count);
  }
  uint32_t size = 0;
  ASSERT_EQ(view->seek(view.get(), VW_SEEK_END, 0), 0);
  view->tell(view.get(), &size);
  EXPECT_EQ(size, last);
  EXPECT_NE(open_base_name(view.get(), "big.db"), nullptr);
}

TEST_F(BlockFileTest, OpensByNameAndByBaseNameBesideTheParent) {
  BlockFilePtr parent = open_file(path("sub/main.db"));
  BlockFile* by_name = nullptr;
  const std::string name = path("outside.db");
  ASSERT_EQ(parent->open(&by_name, VW_OPEN_BY_NAME, name.c_str(), 1), 0);
  EXPECT_EQ(read_all(BlockFilePtr(by_name).get()), "outside");

  BlockFilePtr sibling = open_base_name(parent.get(), "other.db");
  ASSERT_TRUE(sibling);
  EXPECT_EQ(read_all(sibling.get()), "other");
  EXPECT_EQ(path_of(sibling.get()), path("sub") + "/other.db");
}

TEST_F(BlockFileTest, BaseNamesStayInTheParentsDirectory) {
  BlockFilePtr parent = open_file(path("sub/main.db"));
  for (const char* name : {"../outside.db", "", "..", "missing.db"})
    EXPECT_FALSE(open_base_name(parent.get(), name)) << name;
}

TEST_F(BlockFileTest, OpenFailureNamesThePath) {
  try {
    open_file(path("nothing.db"));
    FAIL();
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("nothing.db"), std::string::npos);
  }
}

TEST_F(BlockFileTest, OverlayShowsPatchedBytesWhateverTheReadSize) {
  BlockFilePtr file = open_file(path("sub/main.db"));
  BlockFilePtr view = overlay(file.get(), {{9, 'Z'}, {0, 'A'}, {4, '-'}});
  EXPECT_EQ(read_all(view.get()), "A123-5678Z");
  ASSERT_EQ(view->seek(view.get(), VW_SEEK_SET, 4), 0);
  char c = 0;
  uint32_t count = 0;
  ASSERT_EQ(view->read(view.get(), &c, 1, &count), 0);
  EXPECT_EQ(c, '-');
  BlockFilePtr base_named = open_base_name(view.get(), "other.db");
  ASSERT_TRUE(base_named);                   // kind 9 finds the real file behind the overlay
  EXPECT_EQ(read_all(file.get()), "56789");  // the file itself is unchanged
}

// A patch of several positions shows the same bytes as single patches at each
// of them, to reads of every start and size; where patches meet, the single
// one wins, as it does over the stored byte.
TEST_F(BlockFileTest, AnOverlayRunShowsTheBytesOfItsSinglePatches) {
  const std::string stored = "abcdefghijklmnopqrstuvwxyz";
  { std::ofstream(path("letters.db"), std::ios::binary) << stored; }
  BlockFilePtr file = open_file(path("letters.db"));
  struct Case {
    const char* name;
    std::vector<BytePatch> patches;
    std::string shown;
  };
  const Case cases[] = {
      {"a run", {{2, '-', 4, 5}}, "ab-def-hij-lmn-pqr-tuvwxyz"},
      {"two runs and a single one between",
       {{20, '+', 2, 3}, {0, '-', 3, 3}, {10, '*'}},
       "-bc-ef-hij*lmnopqrst+v+x+z"},
      {"a run that meets another", {{1, '-', 2, 4}, {3, '+', 2, 2}}, "a-c+e+g-ijklmnopqrstuvwxyz"},
      {"a single patch over a run", {{0, '-', 1, 5}, {2, '+'}}, "--+--fghijklmnopqrstuvwxyz"},
      {"a run past the end", {{23, '-', 2, 1000}}, "abcdefghijklmnopqrstuvw-y-"},
      {"a run without a step is one patch", {{4, '-', 0, 9}}, "abcd-fghijklmnopqrstuvwxyz"},
  };
  for (const Case& c : cases) {
    BlockFilePtr view = overlay(file.get(), c.patches);
    EXPECT_EQ(read_all(view.get()), c.shown) << c.name;
    for (uint32_t from = 0; from < stored.size(); ++from)
      for (uint32_t size = 1; from + size <= stored.size(); ++size) {
        std::string got(size, '\0');
        uint32_t count = 0;
        ASSERT_EQ(view->seek(view.get(), VW_SEEK_SET, static_cast<int32_t>(from)), 0);
        ASSERT_EQ(view->read(view.get(), got.data(), size, &count), 0);
        EXPECT_EQ(got, c.shown.substr(from, size))
            << c.name << " from " << from << " size " << size;
      }
  }
}

// Reads of every size see the head, then the tail, as one file without the cut.
TEST_F(BlockFileTest, SpliceShowsTheHeadFollowedByTheTail) {
  BlockFilePtr file = open_file(path("sub/main.db"));
  struct Case {
    uint32_t head_end, tail_from;
    const char* shown;
  };
  for (const Case c :
       {Case{3, 7, "012789"}, Case{0, 4, "456789"}, Case{5, 5, "0123456789"}, Case{2, 10, "01"}}) {
    BlockFilePtr view = splice(file.get(), c.head_end, c.tail_from);
    EXPECT_EQ(size_of(view.get()), std::string(c.shown).size()) << c.shown;
    for (uint32_t size = 1; size <= 11; ++size) {
      ASSERT_EQ(view->seek(view.get(), VW_SEEK_SET, 0), 0);
      std::string out;
      std::vector<char> buffer(size);
      for (uint32_t count = 0; view->read(view.get(), buffer.data(), size, &count) == 0 && count;)
        out.append(buffer.data(), count);
      EXPECT_EQ(out, c.shown) << "read size " << size;
    }
  }
  BlockFilePtr view = splice(file.get(), 3, 7);
  ASSERT_EQ(view->seek(view.get(), VW_SEEK_SET, 2), 0);
  char bytes[3] = {};
  uint32_t count = 0;
  ASSERT_EQ(view->read(view.get(), bytes, 3, &count), 0);
  EXPECT_EQ(std::string(bytes, count), "278");
  uint32_t pos = 0;
  ASSERT_EQ(view->tell(view.get(), &pos), 0);
  EXPECT_EQ(pos, 5u);
  ASSERT_EQ(view->seek(view.get(), VW_SEEK_SET, INT32_MAX), 0);  // far beyond: nothing
  ASSERT_EQ(view->read(view.get(), bytes, 3, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(open_base_name(view.get(), "other.db"));  // kind 9 sees the file behind
}

// Every view's end is the end of the bytes it shows: a seek from there
// lands where reading the whole view would, and a seek before its start fails.
TEST_F(BlockFileTest, EveryViewSeeksFromTheEndOfWhatItShows) {
  BlockFilePtr file = open_file(path("sub/main.db"));
  BlockFilePtr ended = splice(file.get(), 3, 7);
  end_splice_at(ended.get(), 9);
  BlockFilePtr patched = overlay(file.get(), {{9, 'Z'}});
  BlockFilePtr spliced = splice(file.get(), 3, 7);
  BlockFilePtr headed = prefixed({'a', 'b'}, file.get());
  BlockFilePtr headed_splice = prefixed({'a'}, splice(file.get(), 2, 8));
  const std::pair<BlockFile*, std::string> cases[] = {
      {patched.get(), "012345678Z"},  {spliced.get(), "012789"},      {ended.get(), "01278"},
      {headed.get(), "ab0123456789"}, {headed_splice.get(), "a0189"},
  };
  for (const auto& [view, shown] : cases) {
    EXPECT_EQ(size_of(view), shown.size()) << shown;
    ASSERT_EQ(view->seek(view, VW_SEEK_END, -2), 0) << shown;
    uint32_t pos = 0;
    ASSERT_EQ(view->tell(view, &pos), 0);
    EXPECT_EQ(pos, shown.size() - 2) << shown;
    EXPECT_EQ(read_all(view), shown.substr(shown.size() - 2)) << shown;
    EXPECT_NE(view->seek(view, VW_SEEK_END, -static_cast<int32_t>(shown.size()) - 1), 0) << shown;
  }
}

// A sparse file longer than 32-bit positions name (it costs no disk), with
// marks just below the last position and past it: no view's position
// wraps round to the start of the file, and a splice reads its tail past
// 2 GiB.
TEST_F(BlockFileTest, NoViewWrapsPastTheLastPosition) {
  constexpr uint64_t kPastLast = uint64_t{1} << 32;
  constexpr uint32_t kMark = UINT32_MAX - 4;
  constexpr uint32_t kTail = 3u << 30;
  constexpr uint32_t kHeadEnd = 16;
  const std::string file_path = path("sparse");
  {
    const int fd = ::open(file_path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "tail", 4, kTail), 4);
    ASSERT_EQ(::pwrite(fd, "near", 4, kMark - kHeadEnd), 4);
    ASSERT_EQ(::pwrite(fd, "lastXpast", 9, kMark), 9);
    ASSERT_EQ(::ftruncate(fd, kPastLast + 4096), 0);
    ::close(fd);
  }
  BlockFilePtr file = open_file(file_path);
  EXPECT_EQ(size_of(file.get()), UINT32_MAX);
  auto read_at = [](BlockFile* view, uint32_t pos, uint32_t wanted) {
    std::string bytes(wanted, '\0');
    uint32_t count = 0;
    EXPECT_EQ(view->seek(view, VW_SEEK_SET, static_cast<int32_t>(pos)), 0);
    EXPECT_EQ(view->read(view, bytes.data(), wanted, &count), 0);
    bytes.resize(count);
    uint32_t after = 0;
    view->tell(view, &after);
    EXPECT_EQ(after, pos + count) << "the position wrapped";
    return bytes;
  };
  EXPECT_EQ(read_at(file.get(), kMark, 64), "last");
  EXPECT_EQ(read_at(file.get(), UINT32_MAX, 64), "");

  const std::vector<uint8_t> head(kHeadEnd, 'h');
  BlockFilePtr prefix = prefixed(head, file.get());
  // Shifted by the head: inner's last bytes would lie past the last position.
  EXPECT_EQ(read_at(prefix.get(), kMark, 64), "near");
  EXPECT_EQ(read_at(prefix.get(), UINT32_MAX, 64), "");

  BlockFilePtr spliced = splice(file.get(), kHeadEnd, kTail);
  EXPECT_EQ(read_at(spliced.get(), kHeadEnd, 4), "tail");
  EXPECT_EQ(read_at(spliced.get(), kHeadEnd + (kMark - kTail), 64), "last");
}

}  // namespace
}  // namespace qad::host
