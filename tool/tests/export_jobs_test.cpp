// Export on several threads: the records are read in runs and joined in file
// order, so every format writes the same bytes as one thread does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

constexpr int kExitOutput = 3;
// What a file system may hold past a file's last byte of its own accord,
// well under the room an export asks for ahead of its writes.
constexpr uint64_t kSpaceSlack = 1 << 20;

// About 1.5 MB: several runs of records. Texts that need quoting, bytes
// above 0x7F (some of them undefined in cp1252), empty non-text values.
writer::Database many_records() {
  writer::Database db;
  db.fields = {Field::text("Name"),     Field::text2("Note"), Field::number("N", 2, true),
               Field::money("M", true), Field::date("D"),     Field::time("T")};
  db.settings.date_style = 3;
  db.settings.time_style = 1;
  for (int i = 0; i < 6000; ++i) {
    const std::string n = std::to_string(i);
    db.records.push_back({"name " + n + (i % 7 ? "" : ", \"quoted\"") + (i % 11 ? "" : "\n2nd"),
                          std::string(i % 250, 'a' + i % 26) + (i % 13 ? "" : "\x81\x8F\xE9"),
                          i % 5 ? n + "." + n : "", i % 3 ? n + "7.25" : "", "1995/03/05",
                          i % 4 ? "14:30" : ""});
  }
  return db;
}

// About 20 MB of CSV: an output file whose write-back starts several times
// while it is being written.
writer::Database records_past_write_back() {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::text("Note"), Field::number("N", 0, false)};
  for (int i = 0; i < 80000; ++i) {
    const std::string n = std::to_string(i);
    db.records.push_back({"name " + n, std::string(200 + i % 50, 'a' + i % 26), n});
  }
  return db;
}

struct JobsCase {
  const char* name;
  std::vector<std::string> options;
};

const JobsCase kJobsCases[] = {
    {"Csv", {"-f", "csv"}},
    {"CsvExcelPlain", {"-f", "csv", "--excel", "--values", "plain"}},
    {"CsvNoHeaderNull", {"-f", "csv", "--no-header", "--null", "NULL", "--delimiter", ";"}},
    {"Tsv", {"-f", "tsv"}},
    {"Jsonl", {"-f", "jsonl"}},
    {"JsonCp1252", {"-f", "json", "--encoding", "cp1252"}},
    {"Markdown", {"-f", "markdown"}},  // aligned over all rows: one thread
};

TEST(ExportJobs, SeveralThreadsWriteWhatOneWrites) {
  TempDir dir;
  const std::string db = save_db(dir, "many.qad", many_records());
  for (const JobsCase& c : kJobsCases) {
    std::vector<std::string> args = {"export", db};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> one = args, several = args;
    one.insert(one.end(), {"--jobs", "1"});
    several.insert(several.end(), {"--jobs", "4"});
    const RunResult expected = run_qad(one, dir);
    ASSERT_EQ(expected.code, 0) << c.name << ": " << expected.err;
    ASSERT_GE(lines_of(expected.out).size(), 6000u) << c.name;
    const RunResult got = run_qad(several, dir);
    EXPECT_EQ(got.code, 0) << c.name;
    EXPECT_TRUE(got.out == expected.out) << c.name << ": the outputs differ";
    EXPECT_EQ(got.err, expected.err) << c.name;  // the same U+FFFD count
  }
}

// Into a file, with -o and behind standard output, runs are written in whole
// blocks and what is left of each held for the next: the same bytes as one
// thread writes, whatever follows the last run (a closing bracket, nothing).
// One narrow column makes runs far shorter than a block.
TEST(ExportJobs, SeveralThreadsWriteWhatOneWritesIntoAFile) {
  TempDir dir;
  const std::string db = save_db(dir, "many.qad", many_records());
  std::vector<JobsCase> cases(std::begin(kJobsCases), std::end(kJobsCases));
  cases.push_back({"CsvOneNarrowColumn", {"-f", "csv", "--columns", "N"}});
  for (const JobsCase& c : cases) {
    std::vector<std::string> args = {"export", db};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> one = args, several = args;
    one.insert(one.end(), {"--jobs", "1"});
    several.insert(several.end(), {"--jobs", "4", "-o", "out"});
    const RunResult expected = run_qad(one, dir);
    ASSERT_EQ(expected.code, 0) << c.name << ": " << expected.err;
    const RunResult got = run_qad(several, dir);
    ASSERT_EQ(got.code, 0) << c.name << ": " << got.err;
    EXPECT_TRUE(read_file(dir.path("out")) == expected.out) << c.name << ": -o differs";
    std::string shell = "QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " +
                        shell_quoted(QAD_BINARY) + " export many.qad --jobs 4";
    for (const std::string& option : c.options) shell += " " + shell_quoted(option);
    const RunResult behind = run_shell("{ " + shell + " > shell.out; }", dir);
    ASSERT_EQ(behind.code, 0) << c.name << ": " << behind.err;
    EXPECT_TRUE(read_file(dir.path("shell.out")) == expected.out) << c.name << ": > file differs";
  }
}

// SQLite reads its rows on several threads and inserts them on one: the same
// database, values only TEXT keeps among them (their column then untyped).
TEST(ExportJobs, SqliteOnSeveralThreadsHoldsWhatOneThreadWrites) {
  TempDir dir;
  writer::Database records = many_records();
  records.records[3001][2] = "12345678901234567890.5";
  const std::string db = save_db(dir, "many.qad", records);
  std::vector<std::string> dumps;
  for (const char* jobs : {"1", "4"}) {
    const std::string out = dir.path(std::string("j") + jobs + ".sqlite");
    const RunResult run = run_qad({"export", db, "-f", "sqlite", "-o", out, "--jobs", jobs}, dir);
    ASSERT_EQ(run.code, 0) << run.err;
    dumps.push_back(run_shell("sqlite3 " + shell_quoted(out) + " .dump", dir).out);
  }
  ASSERT_GE(lines_of(dumps[0]).size(), 6000u);
  EXPECT_TRUE(dumps[0] == dumps[1]) << "the databases differ";
  EXPECT_NE(dumps[0].find("'12345678901234567890.50'"), std::string::npos);
  EXPECT_NE(dumps[0].find("\"N\","), std::string::npos);  // declared without a type
}

// Every entry of a workbook but its creation time, in hex, of an export of
// path on jobs threads.
std::string workbook_entries(const TempDir& dir, const std::string& path,
                             std::vector<std::string> options, const char* jobs) {
  constexpr char kEntries[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for entry in z.infolist():
        if entry.filename != 'docProps/core.xml':
            print(entry.filename, z.read(entry.filename).hex())
)";
  const std::string out = dir.path(std::string("j") + jobs + ".xlsx");
  std::vector<std::string> args = {"export", path, "-f", "xlsx", "-o", out, "--jobs", jobs};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult run = run_qad(args, dir);
  EXPECT_EQ(run.code, 0) << run.err;
  return run_shell("/usr/bin/python3 -c " + shell_quoted(kEntries) + " " + shell_quoted(out), dir)
      .out;
}

// XLSX makes its rows' markup on several threads and numbers them on one:
// every entry of the workbook but its creation time is the same.
TEST(ExportJobs, XlsxOnSeveralThreadsIsWhatOneThreadWrites) {
  TempDir dir;
  const std::string db = save_db(dir, "many.qad", many_records());
  const std::string one = workbook_entries(dir, db, {"--values", "plain"}, "1");
  ASSERT_NE(one.find("xl/worksheets/sheet1.xml"), std::string::npos) << one;
  EXPECT_TRUE(workbook_entries(dir, db, {"--values", "plain"}, "4") == one)
      << "the workbooks differ";
}

// Version-3 names whose count says the block runs on for 32 KB: the search
// for the third name goes on through the blocks after it into the first
// records, which hold one. A run read apart, whose first records hold none,
// finds two columns: from there on the rest is read as part of the whole
// file, and each byte written as U+FFFD is counted once.
TEST(ExportJobs, NamesThatRunIntoTheFirstRecordsKeepEveryColumn) {
  writer::Database db;
  db.version = 3;
  db.fields = {Field::text("A"), Field::text("B"), Field::text("C")};
  const std::string name_entry = std::string("\x01\x00\xFA\x03", 4) + "......" + "Cee";
  for (int i = 0; i < 20000; ++i)
    db.records.push_back(
        {(i < 10 ? name_entry : "a") + std::to_string(i), i % 1000 ? "b" : "\x81", "c"});
  writer::Database two_names = db;
  two_names.fields.pop_back();
  two_names.records.clear();
  std::vector<writer::Block> blocks = writer::build_blocks(db);
  ASSERT_EQ(blocks[1].kind, 2);
  blocks[1] = writer::build_blocks(two_names)[1];
  blocks[1].used = 0x7FFF;
  TempDir dir;
  const std::string path = dir.path("names.qad");
  ASSERT_TRUE(writer::save(writer::serialize(blocks), path));

  const RunResult one = run_qad({"export", path, "--encoding", "cp1252", "-j", "1"}, dir);
  ASSERT_EQ(one.code, 0) << one.err;
  ASSERT_EQ(one.out.substr(0, one.out.find('\n')), "A,B,Cee");
  ASSERT_NE(one.err.find("20 bytes not defined"), std::string::npos) << one.err;
  const RunResult several = run_qad({"export", path, "--encoding", "cp1252", "-j", "4"}, dir);
  EXPECT_EQ(several.code, 0) << several.err;
  EXPECT_TRUE(several.out == one.out) << "the outputs differ";
  EXPECT_EQ(several.err, one.err);  // each U+FFFD counted once
  // A workbook takes runs made apart, then the rows read on this thread.
  const std::vector<std::string> cp1252 = {"--encoding", "cp1252"};
  const std::string book = workbook_entries(dir, path, cp1252, "1");
  ASSERT_NE(book.find("xl/worksheets/sheet1.xml"), std::string::npos) << book;
  EXPECT_TRUE(workbook_entries(dir, path, cp1252, "4") == book) << "the workbooks differ";
}

// One file and four jobs: batch reads within the file, and writes what an
// export on one thread writes.
TEST(ExportJobs, BatchOfFewerFilesThanJobsReadsWithinThem) {
  TempDir dir;
  const std::string db = save_db(dir, "many.qad", many_records());
  const RunResult batch =
      run_qad({"batch", db, "-o", dir.path("out"), "-f", "jsonl", "-j", "4"}, dir);
  ASSERT_EQ(batch.code, 0) << batch.err;
  EXPECT_TRUE(read_file(dir.path("out/many.jsonl")) ==
              run_qad({"export", db, "-f", "jsonl", "-j", "1"}, dir).out);
}

TEST(ExportJobs, AnOutputFileIsWrittenWholeAndAFullDeviceFails) {
  TempDir dir;
  const std::string db = save_db(dir, "many.qad", many_records());
  const RunResult to_file = run_qad({"export", db, "-f", "json", "-o", "out.json", "-j", "3"}, dir);
  ASSERT_EQ(to_file.code, 0) << to_file.err;
  EXPECT_EQ(read_file(dir.path("out.json")),
            run_qad({"export", db, "-f", "json", "-j", "1"}, dir).out);

  const RunResult full =
      run_shell("{ QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " + shell_quoted(QAD_BINARY) +
                    " export many.qad -j 4 >/dev/full; }",
                dir);
  EXPECT_EQ(full.code, kExitOutput);
  EXPECT_NE(full.err.find("standard output"), std::string::npos) << full.err;
}

// A write that fails on one of several threads, while the others wait with
// their runs for their turn, fails as it does on one thread: the same line
// and exit code, and no thread left waiting. Each format that writes runs
// through a stream; QAD stands for the export.
TEST(ExportJobs, AWriteThatFailsOnAWorkerFailsAsOnOneThread) {
  TempDir dir;
  save_db(dir, "large.qad", records_past_write_back());
  struct Output {
    const char* name;
    std::string script;
  };
  // A pipe whose reader goes away: with the signal ignored, the write
  // fails; qad's exit code is printed past the pipe.
  const Output outputs[] = {
      {"full device as standard output", "QAD > /dev/full"},
      {"full device as -o", "QAD -o /dev/full"},
      {"pipe closed early",
       "trap '' PIPE; { QAD; echo $? > code; } | head -c 1000 > /dev/null; exit $(cat code)"},
  };
  for (const Output& output : outputs)
    for (const char* format : {"csv", "jsonl", "json", "sql"}) {
      std::vector<RunResult> runs;
      for (const char* jobs : {"1", "8"}) {
        std::string script = output.script;
        script.replace(script.find("QAD"), 3,
                       qad_command({"export", "large.qad", "-f", format, "-j", jobs}));
        runs.push_back(run_shell("{ " + script + "; }", dir));
      }
      SCOPED_TRACE(std::string(output.name) + ", " + format);
      EXPECT_EQ(runs[0].code, kExitOutput) << runs[0].err;
      EXPECT_EQ(runs[0].err.rfind("qad: ", 0), 0u) << runs[0].err;
      EXPECT_EQ(runs[1].code, runs[0].code);
      EXPECT_EQ(runs[1].err, runs[0].err);
    }
}

// Standard output on a file the shell opened: written in whole blocks from
// where the shell's offset stood, which moves on past the rows; a file opened
// to append gets them at its end. The same bytes, however the shell opened it.
TEST(ExportJobs, StandardOutputOnAFileGetsTheRowsWhereTheShellStands) {
  TempDir dir;
  const std::string db = save_db(dir, "many.qad", many_records());
  const RunResult expected = run_qad({"export", db, "-j", "1"}, dir);
  ASSERT_EQ(expected.code, 0) << expected.err;
  ASSERT_GT(expected.out.size(), 3u * 256 * 1024);  // several blocks
  struct Shape {
    const char* name;
    std::string script;  // QAD stands for the export
    std::string before, after;
  };
  const Shape shapes[] = {
      {"new file", "QAD > out", "", ""},
      {"after other output", "{ printf 'head\\n'; QAD; printf 'tail\\n'; } > out", "head\n",
       "tail\n"},
      {"appended", "printf 'kept\\n' > out; QAD >> out", "kept\n", ""},
      // Opened to write without being emptied: the file's bytes past the
      // rows, and its size, stay as they were.
      {"over a longer file", "cp longer out; QAD 1<> out", "", std::string(100, 'z')},
  };
  write_file(dir.path("longer"), std::string(expected.out.size() + 100, 'z'));
  for (const Shape& shape : shapes)
    for (const char* jobs : {"1", "4"}) {
      std::string script = shape.script;
      script.replace(script.find("QAD"), 3,
                     "QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " +
                         shell_quoted(QAD_BINARY) + " export many.qad -j " + jobs);
      // run_shell sends the script's own standard output elsewhere.
      const RunResult run = run_shell("{ " + script + "; }", dir);
      ASSERT_EQ(run.code, 0) << shape.name << ": " << run.err;
      EXPECT_TRUE(read_file(dir.path("out")) == shape.before + expected.out + shape.after)
          << shape.name << ", " << jobs << " jobs";
    }
}

// The disk space a file takes, in bytes.
uint64_t space_taken(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

// Written back piece by piece while it is made, the file is still the whole
// output, under its own name alone, on one thread and on several; the room
// asked for ahead of the writes is given back at the end, by -o and behind
// standard output alike.
TEST(ExportJobs, AnOutputFileLargerThanItsWriteBackPiecesIsWrittenWhole) {
  TempDir dir;
  const std::string db = save_db(dir, "large.qad", records_past_write_back());
  const RunResult expected = run_qad({"export", db, "-j", "1"}, dir);
  ASSERT_EQ(expected.code, 0) << expected.err;
  ASSERT_GT(expected.out.size(), 16u << 20);
  for (const char* jobs : {"1", "4"}) {
    const RunResult run = run_qad({"export", db, "-o", "large.csv", "-j", jobs}, dir);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(read_file(dir.path("large.csv")) == expected.out) << jobs << " jobs";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"large.csv", "large.qad"}));
    EXPECT_LT(space_taken(dir.path("large.csv")), expected.out.size() + kSpaceSlack);
    const RunResult shell =
        run_shell("{ QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " + shell_quoted(QAD_BINARY) +
                      " export large.qad -j " + jobs + " > shell.csv; }",
                  dir);
    ASSERT_EQ(shell.code, 0) << shell.err;
    EXPECT_TRUE(read_file(dir.path("shell.csv")) == expected.out) << jobs << " jobs";
    EXPECT_LT(space_taken(dir.path("shell.csv")), expected.out.size() + kSpaceSlack);
    std::filesystem::remove(dir.path("shell.csv"));
  }
}

}  // namespace
}  // namespace qad::tool::testing
