// doctor's words and map on writer-made files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

constexpr int kExitInput = 2;
constexpr int kExitIncomplete = 5;
// The strip is drawn in half pixels of its 1160; each run of them is one
// rectangle in the strip and at most one in the bar of missed blocks below.
constexpr size_t kStripCells = 2 * 1160;
constexpr char kDamagedFill[] = "fill=\"#c0392b\"";

std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

writer::Database names(int records) {
  writer::Database db;
  db.fields = {writer::Field::text("Name")};
  for (int i = 0; i < records; ++i) db.records.push_back({"n"});
  return db;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A record block whose data start is off is damaged where it lies.
void spoil(writer::Image& image, size_t record) {
  image.bytes[image.record_pos[record] + format::kHeaderSize + format::kRecDataStart] ^= 0x40;
}

// Thousands of tiny blocks, drawn alike or not: the map keeps its bounded
// size, and a damaged block shows however small it is beside the others.
TEST(DoctorMap, StaysBoundedForManyTinyBlocksAndShowsEveryDamage) {
  constexpr int kRecords = 30000;
  struct Case {
    const char* name;
    std::vector<size_t> spoiled;
  };
  std::vector<size_t> every_other;
  for (size_t r = 0; r < kRecords; r += 2) every_other.push_back(r);
  const std::vector<Case> cases = {{"every_other_damaged", every_other},
                                   {"one_damaged_in_the_middle", {kRecords / 2}}};
  for (const Case& c : cases) {
    TempDir dir;
    writer::Image image = writer::write(names(kRecords));
    for (const size_t r : c.spoiled) spoil(image, r);
    write_file(dir.path("many.qad"), as_text(image.bytes));
    const RunResult run = run_qad({"doctor", "many.qad", "--map", "map.svg"}, dir);
    EXPECT_EQ(run.code, kExitIncomplete) << c.name << run.err;
    const std::string svg = read_file(dir.path("map.svg"));
    EXPECT_LE(count_of(svg, "<rect"), 2 * kStripCells) << c.name;
    EXPECT_GE(count_of(svg, kDamagedFill), 2u) << c.name;  // in the strip and in the legend
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7) << c.name;
  }
}

// Where the version was read, in words, also when its block is lost.
TEST(Doctor, SaysWhereTheVersionCameFrom) {
  TempDir dir;
  writer::Image image = writer::write(names(20));
  write_file(dir.path("whole.qad"), as_text(image.bytes));
  std::fill(image.bytes.begin() + image.block_pos[0], image.bytes.begin() + image.block_pos[1], 0);
  write_file(dir.path("lost.qad"), as_text(image.bytes));
  const RunResult whole = run_qad({"doctor", "whole.qad"}, dir);
  EXPECT_NE(whole.out.find("  version 4 (read from the version block)\n"), std::string::npos)
      << whole.out;
  const RunResult lost = run_qad({"doctor", "lost.qad"}, dir);
  EXPECT_EQ(lost.code, kExitIncomplete);
  EXPECT_NE(lost.out.find("lost.qad: damaged\n  version 4 (no version block is left: told by "
                          "the kind of the field names block)\n"),
            std::string::npos)
      << lost.out;
  const RunResult json = run_qad({"doctor", "--json", "whole.qad", "lost.qad"}, dir);
  const RunResult parsed =
      python_on_json(json.out, "print([(f['version'], f['version_from']) for f in d])", dir);
  EXPECT_EQ(parsed.out, "[(4, 'version block'), (4, 'names block')]\n") << parsed.err;
}

// The shell words that preload the reads that fail, as the variable set
// ("QAD_FAIL_READS_FROM=N", "QAD_FAIL_READS_AT=N") has them fail.
std::string failing_reads(const std::string& variable, size_t byte) {
  return variable + "=" + std::to_string(byte) + " LD_PRELOAD=" + shell_quoted(QAD_FAILING_READS) +
         " ";
}

constexpr char kCannotRead[] = "qad: many.qad: cannot read at byte ";

// The blocks are listed as the file is read a second time: when that reading
// fails halfway, every output is still whole. The table in words ends on a
// line saying that it stops short and where; the JSON document closes, the
// file's object saying what stopped it; no map is left; and the error is
// one line and exits as a file that cannot be read.
TEST(Doctor, AListingThatCannotReadTheFileLeavesEveryOutputWhole) {
  TempDir dir;
  const writer::Image image = writer::write(names(20000));
  write_file(dir.path("many.qad"), as_text(image.bytes));
  // Half way into the records: the first reading goes forward past it.
  const std::string failing = failing_reads("QAD_FAIL_READS_FROM", image.bytes.size() / 2);
  const std::vector<std::vector<std::string>> cases = {
      {"--blocks"}, {"--json", "--blocks"}, {"--json", "--blocks", "--map", "map.svg"}};
  for (const std::vector<std::string>& options : cases) {
    std::vector<std::string> args = {"doctor", "many.qad"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string name = args.back();
    const RunResult run = run_qad(args, dir, failing);
    EXPECT_EQ(run.code, kExitInput) << name;
    EXPECT_EQ(run.err.rfind(kCannotRead, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(": Input/output error; "), std::string::npos) << run.err;
    EXPECT_EQ(count_of(run.err, "\n"), 1u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("map.svg"))) << name;
    if (options.front() != "--json") {
      // Blocks were listed before the read failed, and the last line says
      // the listing stops there.
      const std::vector<std::string> lines = lines_of(run.out);
      ASSERT_GE(lines.size(), 2u) << run.out;
      EXPECT_NE(lines[lines.size() - 2].find("\trecord\t"), std::string::npos) << run.out;
      EXPECT_EQ(lines.back().rfind("  the listing stops here, short of the end of the file: "
                                   "cannot read at byte ",
                                   0),
                0u)
          << lines.back();
      continue;
    }
    const RunResult parsed = python_on_json(
        run.out, "f, = d; print(f['verdict'], 0 < len(f['blocks']) < 20000, f['error'][:29])", dir);
    EXPECT_EQ(parsed.out, "whole True many.qad: cannot read at byte\n")
        << parsed.err << run.out.substr(0, 200);
  }
  // recover finds its records by the same listing: it writes nothing.
  const RunResult recover =
      run_qad({"recover", "many.qad", "-o", "out.csv", "--report", "report.json"}, dir, failing);
  EXPECT_EQ(recover.code, kExitInput);
  EXPECT_EQ(recover.err.rfind(kCannotRead, 0), 0u) << recover.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path("out.csv")));
  EXPECT_FALSE(std::filesystem::exists(dir.path("report.json")));
}

// A place of the file that cannot be read is never taken for damage (its
// bytes were not seen), whichever reading meets it: the first, which every
// command makes of the whole file, or (the place answering that one) the
// filter's, on one thread or several. The file is one that cannot be read,
// with nothing written and nothing said of its blocks.
TEST(Doctor, AFileThatCannotBeReadIsNotTakenForADamagedOne) {
  TempDir dir;
  const writer::Image image = writer::write(names(20000));
  write_file(dir.path("many.qad"), as_text(image.bytes));
  const size_t bad = image.record_pos[image.record_pos.size() / 2] + format::kHeaderSize;
  const std::string never = failing_reads("QAD_FAIL_READS_AT", bad);
  const std::string once = never + "QAD_FAIL_READS_ANSWERED=1 ";
  const std::vector<std::string> export_csv = {"export", "many.qad", "-o", "out.csv"};
  const std::vector<std::string> export_runs = {"export", "many.qad", "--jobs",
                                                "4",      "-o",       "out.csv"};
  const std::vector<std::string> export_xlsx = {"export", "many.qad", "-f",
                                                "xlsx",   "-o",       "out.xlsx"};
  const std::vector<std::string> recover = {"recover", "many.qad", "-o", "out.csv"};
  struct Case {
    std::string failing;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {{never, {"doctor", "many.qad"}},
                                   {never, {"doctor", "--json", "many.qad"}},
                                   {never, {"doctor", "--blocks", "many.qad", "--map", "map.svg"}},
                                   {never, {"info", "many.qad"}},
                                   {never, {"info", "--json", "many.qad"}},
                                   {never, export_csv},
                                   {never, export_runs},
                                   {never, recover},
                                   {once, export_csv},
                                   {once, export_runs},
                                   {once, export_xlsx},
                                   {once, recover}};
  for (const Case& c : cases) {
    std::string name = c.failing == once ? "answered once:" : "never answered:";
    for (const std::string& arg : c.args) name += " " + arg;
    const RunResult run = run_qad(c.args, dir, c.failing);
    EXPECT_EQ(run.code, kExitInput) << name << run.err;
    if (run.err.rfind(kCannotRead, 0) != 0) {
      ADD_FAILURE() << name << ": " << run.err;
      continue;
    }
    EXPECT_EQ(count_of(run.err, "\n"), 1u) << name << run.err;
    const size_t at = std::stoul(run.err.substr(std::string(kCannotRead).size()));
    EXPECT_LE(at, bad) << name << run.err;
    EXPECT_NE(run.err.find(": Input/output error; copy what can be read"), std::string::npos)
        << name << run.err;
    EXPECT_EQ(run.out.find("damaged"), std::string::npos) << name << run.out;
    EXPECT_EQ(run.out.find("fault"), std::string::npos) << name << run.out;
    for (const char* output : {"out.csv", "out.xlsx", "map.svg"})
      EXPECT_FALSE(std::filesystem::exists(dir.path(output))) << name << ": " << output;
  }
  // The same bytes read whole: the file is whole.
  EXPECT_EQ(run_qad({"doctor", "many.qad"}, dir).code, 0);
}

// Over several files, a JSON document holds an object for every file given,
// in their order: one that cannot be opened or read with its error, as the
// line on standard error names it; the code is that of the first file that
// is not whole.
TEST(Doctor, AJsonDocumentOverSeveralFilesHoldsEveryFileGiven) {
  TempDir dir;
  const writer::Image image = writer::write(names(20000));
  write_file(dir.path("many.qad"), as_text(image.bytes));
  writer::Image small = writer::write(names(20));
  write_file(dir.path("whole.qad"), as_text(small.bytes));
  spoil(small, 3);
  write_file(dir.path("damaged.qad"), as_text(small.bytes));
  // Past the end of the small files: only many.qad cannot be read.
  const size_t bad = image.record_pos[image.record_pos.size() / 2] + format::kHeaderSize;
  ASSERT_GT(bad, small.bytes.size());
  const std::string never = failing_reads("QAD_FAIL_READS_AT", bad);
  const std::vector<std::string> files = {"whole.qad", "missing.qad", "many.qad", "damaged.qad"};
  struct Case {
    std::vector<std::string> command;
    const char* script;  // prints each object's name, verdict and whether it holds an error
    const char* expected;
  };
  const char* const doctor_script = "print([(f['path'], f['verdict'], 'error' in f) for f in d])";
  const char* const doctor_expected =
      "[('whole.qad', 'whole', False), ('missing.qad', 'failed', True), "
      "('many.qad', 'failed', True), ('damaged.qad', 'damaged', False)]\n";
  const std::vector<Case> cases = {
      {{"doctor", "--json"}, doctor_script, doctor_expected},
      {{"doctor", "--json", "--blocks"}, doctor_script, doctor_expected},
      {{"info", "--json"},
       "print([(f['file'], f['status'], 'error' in f) for f in d])",
       "[('whole.qad', 'whole', False), ('missing.qad', 'failed', True), "
       "('many.qad', 'failed', True), ('damaged.qad', 'damaged', False)]\n"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.command;
    args.insert(args.end(), files.begin(), files.end());
    const std::string name = c.command.front() + " " + c.command.back();
    const RunResult run = run_qad(args, dir, never);
    EXPECT_EQ(run.code, kExitInput) << name << run.err;
    EXPECT_NE(run.err.find("qad: missing.qad: cannot open"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(kCannotRead), std::string::npos) << run.err;
    const RunResult parsed = python_on_json(run.out, c.script, dir);
    EXPECT_EQ(parsed.out, c.expected) << name << parsed.err << run.out.substr(0, 300);
  }
}

}  // namespace
}  // namespace qad::tool::testing
