// The workbook's zip container and its compressor, read back by zlib and by
// Python's zipfile (which checks every CRC): pieces deflated apart on
// threads join into one stream, a head patched in at the end reads first,
// and the ZIP64 records, tried on small files by lowering the size they
// start at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <random>

#include "piece_deflater.h"
#include "qad_runner.h"
#include "tool_error.h"
#include "zip_container.h"

namespace qad::tool::testing {
namespace {

// Markup-like text that deflate packs but not to nothing.
std::string sample_text(size_t bytes, unsigned seed) {
  static constexpr const char* kWords[] = {
      "<row r=\"",          "<c s=\"2\"><v>", "</v></c>", "harbor ",
      "\xC3\xA9t\xC3\xA9 ", "</row>",         "12.5",     "&amp;"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) {
    text += kWords[random() % std::size(kWords)];
    text += std::to_string(random() % 100000);
  }
  text.resize(bytes);
  return text;
}

std::string inflated(const std::string& deflated) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  std::string out;
  char buffer[1 << 16];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END) << "the stream does not end where it should";
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the stream's end";
  inflateEnd(&stream);
  return out;
}

// Two streams in a row, as two sheets are, each of pieces of every kind of
// size, with a head of more than one stored block put before the pieces.
TEST(WorkbookContainer, PiecesDeflatedApartJoinIntoOneStream) {
  const std::vector<size_t> piece_sizes = {0, 1, 70000, 300000, 5, 0, 262144};
  for (const unsigned threads : {0u, 1u, 4u}) {
    std::string deflated;
    PieceDeflater deflater(threads, [&deflated](std::string_view d) { deflated += d; });
    for (unsigned stream = 0; stream < 2; ++stream) {
      deflated.clear();
      const std::string head = sample_text(70000 + stream, stream);
      std::string text;
      for (size_t i = 0; i < piece_sizes.size(); ++i) {
        std::string piece = deflater.spare();
        piece += sample_text(piece_sizes[i], static_cast<unsigned>(i + 10 * stream));
        text += piece;
        deflater.add(std::move(piece));
      }
      const std::string last = sample_text(1000, 99);
      text += last;
      deflater.finish(last);
      const std::string whole = head + text;
      EXPECT_EQ(inflated(stored_blocks(head) + deflated), whole) << threads << " threads";
      EXPECT_EQ(stored_blocks(head).size(), stored_blocks_size(head.size()));
      EXPECT_EQ(deflater.size(), text.size());
      EXPECT_EQ(crc_joined(crc_of(head), deflater.crc(), deflater.size()), crc_of(whole))
          << threads << " threads, stream " << stream;
    }
  }
}

// Writes each entry's bytes to a file of its name in the folder "out", after
// checking every CRC, and prints whether ZIP64 records were used.
constexpr char kReadZip[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as book:
    print('bad entry:', book.testzip())
    for info in book.infolist():
        zip64 = info.extra[:2] == b'\x01\x00'
        print(info.filename, info.file_size, 'zip64' if zip64 else '32-bit')
    book.extractall('out')
print('zip64 end:', b'PK\x06\x06' in open(sys.argv[1], 'rb').read())
)";

struct Entry {
  std::string name;
  std::string text;
  bool may_be_large;
};

void write_entry(ZipContainer& zip, const Entry& entry) {
  // A head patched in at the end, before data deflated in pieces, as a sheet is.
  const std::string head = entry.text.substr(0, entry.text.size() / 3);
  const std::string body = entry.text.substr(head.size());
  zip.begin_entry(entry.name, entry.may_be_large);
  const uint64_t head_at = zip.reserve(stored_blocks_size(head.size()));
  PieceDeflater deflater(2, [&zip](std::string_view d) { zip.write(d); });
  const size_t half = body.size() / 2;
  deflater.add(body.substr(0, half));
  deflater.finish(body.substr(half));
  zip.patch(head_at, stored_blocks(head));
  zip.end_entry(crc_joined(crc_of(head), deflater.crc(), deflater.size()),
                head.size() + deflater.size());
}

TEST(WorkbookContainer, PythonReadsEveryEntryWithAndWithoutZip64) {
  struct Case {
    const char* name;
    uint64_t zip64_above;
    const char* listing;
  };
  // Lowered to 1000 bytes, the large entry's sizes and the offsets of the
  // entries after it, and so the directory's, go into ZIP64 records.
  const Case cases[] = {
      {"as written", kZip32Most,
       "xl/worksheets/sheet1.xml 3000000 32-bit\nsmall.xml 12 32-bit\nempty 0 32-bit\n"
       "zip64 end: False\n"},
      {"ZIP64 from 1000 bytes", 1000,
       "xl/worksheets/sheet1.xml 3000000 zip64\nsmall.xml 12 zip64\nempty 0 zip64\n"
       "zip64 end: True\n"},
  };
  const std::vector<Entry> entries = {{"xl/worksheets/sheet1.xml", sample_text(3000000, 1), true},
                                      {"small.xml", "<small/>1234", false},
                                      {"empty", "", false}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path("book.zip");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ZipContainer zip(fd, c.zip64_above);
    for (const Entry& entry : entries) write_entry(zip, entry);
    zip.finish();
    close(fd);
    const RunResult read =
        run_shell("/usr/bin/python3 -c " + shell_quoted(kReadZip) + " book.zip", dir);
    ASSERT_EQ(read.code, 0) << c.name << ": " << read.err;
    EXPECT_EQ(read.out, std::string("bad entry: None\n") + c.listing) << c.name;
    for (const Entry& entry : entries)
      EXPECT_EQ(read_file(dir.path("out/" + entry.name)), entry.text)
          << c.name << " " << entry.name;
  }
}

// An entry that did not ask for room for 64-bit sizes and outgrows 32 bits
// is refused rather than written with sizes cut short.
TEST(WorkbookContainer, AnEntryTooLargeForItsHeaderIsRefused) {
  const int fd = memfd_create("book.zip", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ZipContainer zip(fd, 1000);
  Entry entry{"big", sample_text(5000, 2), false};
  EXPECT_THROW(write_entry(zip, entry), OutputError);
  close(fd);
}

// The rows' threads and the compressor's share the machine: each side gets
// the jobs while both fit the CPUs, never more than the jobs, and past that
// the CPUs are split with a thread on each side however few there are.
TEST(WorkbookContainer, RowsAndCompressorShareTheCpus) {
  struct Case {
    unsigned jobs;
    unsigned cpus;
    unsigned rows;
    unsigned deflating;
  };
  const Case cases[] = {
      {1, 15, 1, 0}, {2, 15, 2, 2},  {7, 15, 7, 7}, {8, 15, 7, 8}, {15, 15, 7, 8}, {64, 15, 7, 8},
      {4, 16, 4, 4}, {12, 16, 8, 8}, {4, 1, 1, 1},  {3, 0, 1, 1},  {2, 3, 1, 2},   {1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    const WorkbookThreads threads = workbook_threads(c.jobs, c.cpus);
    EXPECT_EQ(threads.rows, c.rows) << c.jobs << " jobs on " << c.cpus << " CPUs";
    EXPECT_EQ(threads.deflating, c.deflating) << c.jobs << " jobs on " << c.cpus << " CPUs";
  }
  for (unsigned cpus = 1; cpus <= 64; ++cpus)
    for (unsigned jobs = 2; jobs <= 2 * cpus + 1; ++jobs) {
      const WorkbookThreads threads = workbook_threads(jobs, cpus);
      EXPECT_LE(threads.rows + threads.deflating, std::max(cpus, 2u)) << jobs << " on " << cpus;
      EXPECT_GE(threads.rows + threads.deflating, std::min(2 * jobs, cpus))
          << jobs << " on " << cpus;
      EXPECT_GE(threads.rows, 1u) << jobs << " on " << cpus;
      EXPECT_GE(threads.deflating, threads.rows) << jobs << " on " << cpus;
      EXPECT_LE(threads.deflating, jobs) << jobs << " on " << cpus;
    }
}

}  // namespace
}  // namespace qad::tool::testing
