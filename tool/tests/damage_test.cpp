// Damage is never silent: export, batch and find on damaged files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

constexpr int kExitIncomplete = 5;

writer::Database people(int records) {
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::number("Age", 0, false)};
  for (int i = 0; i < records; ++i) db.records.push_back({"p" + std::to_string(i), "3"});
  return db;
}

std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The first record's length zeroed: the chain ends there while the other
// records follow.
std::string chain_ends_early(const TempDir& dir, const std::string& name = "early.qad") {
  writer::Image image = writer::write(people(20));
  const uint32_t second = image.record_pos[1];
  image.bytes[second + format::kHeaderLength] = 0;
  image.bytes[second + format::kHeaderLength + 1] = 0;
  write_file(dir.path(name), as_text(image.bytes));
  return dir.path(name);
}

TEST(Damage, ExportWritesWhatThereIsWarnsOnceAndExitsIncomplete) {
  TempDir dir;
  const std::string db = chain_ends_early(dir);
  const RunResult run = run_qad({"export", db, "-o", dir.path("out.csv")}, dir);
  EXPECT_EQ(run.code, kExitIncomplete);
  const std::vector<std::string> lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  for (const std::string& part :
       std::vector<std::string>{db + ": damaged: the chain ends at offset", "19 plausible record",
                                "1 rows written", "qad recover"})
    EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
  EXPECT_EQ(read_file(dir.path("out.csv")), "Name,Age\np0,3\n");
}

TEST(Damage, BatchCountsDamagedFilesAndFindMarksThem) {
  TempDir dir;
  std::filesystem::create_directories(dir.path("in"));
  chain_ends_early(dir, "in/early.qad");
  save_db(dir, "in/whole.qad", people(2));
  write_file(dir.path("in/notes.txt"), "not a database");
  const RunResult batch = run_qad({"batch", dir.path("in"), "-o", dir.path("out")}, dir);
  EXPECT_EQ(batch.code, kExitIncomplete) << batch.err;
  EXPECT_NE(batch.out.find("DAMAGED"), std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find("2 files, 2 converted, 0 failed, 1 damaged; 1 files passed over"),
            std::string::npos)
      << batch.out;

  const RunResult find = run_qad({"find", dir.path("in")}, dir);
  EXPECT_NE(find.out.find("early.qad\t4\t2\t1\tdamaged\tName\tAge"), std::string::npos) << find.out;
}

// Blocks of four bytes that each read as a record block (04 00 01 00): none
// can hold its own offset table, so none becomes a row.
TEST(Damage, RecordsTooShortForTheirTableAreNotWritten) {
  TempDir dir;
  std::vector<uint8_t> bytes = writer::serialize(writer::build_blocks(people(1)), false).bytes;
  for (int i = 0; i < 4096; ++i) bytes.insert(bytes.end(), {0x04, 0x00, 0x01, 0x00});
  write_file(dir.path("tiny.qad"), as_text(bytes));
  const RunResult run = run_qad({"export", "tiny.qad", "-f", "jsonl"}, dir);
  EXPECT_EQ(run.code, kExitIncomplete);
  EXPECT_EQ(run.out, "{\"Name\":\"p0\",\"Age\":3}\n");
  EXPECT_NE(run.err.find("too short to hold their own offset table"), std::string::npos) << run.err;
}

// The descriptor block overwritten: recover reads the records by the
// fields they claim, or exactly as export would with another copy's.
TEST(Recover, ReadsWhatRemainsByTheRecordsOrByAnotherCopy) {
  TempDir dir;
  writer::Image image = writer::write(people(20));
  const std::string whole = save_db(dir, "whole.qad", people(20));
  const RunResult exported = run_qad({"export", whole, "--no-header"}, dir);
  for (uint32_t i = 0; i < 60; ++i)
    image.bytes[image.block_pos[2] + i] = static_cast<uint8_t>(i * 37);
  write_file(dir.path("hit.qad"), as_text(image.bytes));

  const RunResult alone = run_qad({"recover", "hit.qad", "-o", "alone.csv"}, dir);
  EXPECT_EQ(alone.code, kExitIncomplete) << alone.err;
  EXPECT_NE(alone.err.find("20 rows"), std::string::npos) << alone.err;
  EXPECT_NE(alone.err.find("the record blocks themselves"), std::string::npos) << alone.err;
  EXPECT_EQ(lines_of(read_file(dir.path("alone.csv"))).front(), "field_1,field_2");

  const RunResult like = run_qad({"recover", "hit.qad", "--like", whole, "--no-header", "-o",
                                  "like.csv", "--report", "report.json"},
                                 dir);
  EXPECT_EQ(like.code, kExitIncomplete) << like.err;
  EXPECT_EQ(read_file(dir.path("like.csv")), exported.out);
  const RunResult report = run_shell(
      "/usr/bin/python3 -c " +
          shell_quoted("import json; r = json.load(open('report.json')); "
                       "print(r['rows_written'], r['records_from_chain'], r['records_from_scan'], "
                       "r['fields'], r['whole'])"),
      dir);
  EXPECT_EQ(report.out, "20 0 20 2 False\n");
}

TEST(Recover, AWholeFileComesOutAsExportWritesItAndRandomBytesGiveNothing) {
  TempDir dir;
  const std::string whole = save_db(dir, "whole.qad", people(30));
  for (const std::string format : {"csv", "jsonl", "table"}) {
    const RunResult recovered = run_qad({"recover", whole, "-f", format}, dir);
    EXPECT_EQ(recovered.code, 0) << recovered.err;
    EXPECT_EQ(recovered.out, run_qad({"export", whole, "-f", format}, dir).out) << format;
  }
  std::string noise(1 << 20, 0);
  uint32_t state = 7;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  write_file(dir.path("noise.bin"), noise);
  const RunResult nothing = run_qad({"recover", "noise.bin", "-o", "noise.csv"}, dir);
  EXPECT_EQ(nothing.code, 2) << nothing.err;
  EXPECT_NE(nothing.err.find("nothing recovered"), std::string::npos) << nothing.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path("noise.csv")));
}

// The record whose length was zeroed ends the chain, yet its own bytes are
// whole: recover writes its values, not an empty row.
TEST(Recover, ARecordWhoseLengthWasLostKeepsItsValues) {
  TempDir dir;
  const std::string early = chain_ends_early(dir);
  const RunResult recovered = run_qad({"recover", early, "--no-header"}, dir);
  EXPECT_EQ(recovered.code, kExitIncomplete) << recovered.err;
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "p" + std::to_string(i) + ",3\n";
  EXPECT_EQ(recovered.out, expected);
}

// A sparse file of 4 GiB (it costs no disk): the structure, the chain ended
// after it, and the records just before 4 GiB, the second one's length
// zeroed. recover reads every record as written, by the scan, and says the
// file is damaged.
TEST(Recover, RecordsJustBelow4GiBComeOutAsWritten) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  constexpr uint32_t kSlack = 64;
  TempDir dir;
  writer::Image image = writer::write(people(20));
  const uint32_t second = image.record_pos[1];
  image.bytes[second + format::kHeaderLength] = 0;
  image.bytes[second + format::kHeaderLength + 1] = 0;
  const uint32_t first = image.record_pos.front();
  std::vector<uint8_t> structure(image.bytes.begin(), image.bytes.begin() + first);
  structure.insert(structure.end(), format::kHeaderSize, 0);  // the chain ends after it
  const std::vector<uint8_t> records(image.bytes.begin() + first,
                                     image.bytes.begin() + image.end_pos);
  const std::string path = dir.path("sparse4g.qad");
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, structure.data(), structure.size(), 0), ssize_t(structure.size()));
  ASSERT_EQ(::pwrite(fd, records.data(), records.size(),
                     static_cast<off_t>(k4GiB - kSlack - records.size())),
            ssize_t(records.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(k4GiB)), 0);
  ::close(fd);

  const RunResult recovered =
      run_qad({"recover", "sparse4g.qad", "--no-header", "--report", "report.json"}, dir);
  EXPECT_EQ(recovered.code, kExitIncomplete) << recovered.err;
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "p" + std::to_string(i) + ",3\n";
  EXPECT_EQ(recovered.out, expected);
  const RunResult report = run_shell(
      "/usr/bin/python3 -c " +
          shell_quoted("import json; r = json.load(open('report.json')); "
                       "print(r['rows_written'], r['records_from_chain'], r['records_from_scan'], "
                       "r['whole'])"),
      dir);
  EXPECT_EQ(report.out, "20 0 20 False\n");
}

// --columns, --offset and --limit pick from the records recovered as they
// pick from the records export reads: the chain cut after the first record,
// the scan finds the rest, and the window over them is the whole file's.
TEST(Recover, ChoosesColumnsAndRangeAsExportDoes) {
  TempDir dir;
  const std::string early = chain_ends_early(dir);
  const std::string whole = save_db(dir, "whole.qad", people(20));
  const std::vector<std::string> selection = {"--columns", "Age,1",   "--offset",
                                              "3",         "--limit", "4"};
  std::vector<std::string> recover = {"recover", early};
  std::vector<std::string> exported = {"export", whole};
  recover.insert(recover.end(), selection.begin(), selection.end());
  exported.insert(exported.end(), selection.begin(), selection.end());
  const RunResult recovered = run_qad(recover, dir);
  EXPECT_EQ(recovered.code, kExitIncomplete) << recovered.err;
  EXPECT_EQ(recovered.out, run_qad(exported, dir).out);
  EXPECT_EQ(recovered.out, "Age,Name\n3,p3\n3,p4\n3,p5\n3,p6\n");
}

// The first block lost, or the structure blocks gone from the chain: every
// row recover writes holds every field (the 5000 blank lines of a header
// made for no field are the fault), and the report names the damage.
TEST(Recover, LostStructureNeverGivesRowsWithoutFields) {
  TempDir dir;
  const std::string whole = save_db(dir, "whole.qad", people(20));
  const std::string expected = run_qad({"export", whole, "-f", "jsonl"}, dir).out;
  writer::Image image = writer::write(people(20));
  std::fill(image.bytes.begin() + image.block_pos[0], image.bytes.begin() + image.block_pos[1], 0);
  write_file(dir.path("version.qad"), as_text(image.bytes));
  std::vector<uint8_t> records = writer::write(people(20)).bytes;
  records.erase(records.begin() + format::kChainStart, records.begin() + image.record_pos[0]);
  write_file(dir.path("records.qad"), as_text(records));

  const RunResult version = run_qad({"recover", "version.qad", "-f", "jsonl"}, dir);
  EXPECT_EQ(version.code, kExitIncomplete) << version.err;
  EXPECT_EQ(version.out, expected);
  EXPECT_NE(version.err.find("no version block in the chain"), std::string::npos) << version.err;

  const RunResult alone =
      run_qad({"recover", "records.qad", "-f", "jsonl", "--report", "report.json"}, dir);
  EXPECT_EQ(alone.code, kExitIncomplete) << alone.err;
  const std::vector<std::string> lines = lines_of(alone.out);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[3], R"({"field_1":"p3","field_2":"3"})");
  const std::string report = read_file(dir.path("report.json"));
  EXPECT_NE(report.find(R"("whole": false)"), std::string::npos) << report;
  EXPECT_NE(report.find("no field descriptor block in the chain"), std::string::npos) << report;

  // --encoding auto samples what recover reads, not the damaged file as it
  // stands (which the filter does not open).
  const RunResult guessed =
      run_qad({"recover", "version.qad", "-f", "jsonl", "--encoding", "auto"}, dir);
  EXPECT_EQ(guessed.code, kExitIncomplete) << guessed.err;
  EXPECT_EQ(guessed.out, expected);
}

// A record cut by the end of the file: export and recover give the same row,
// its fields inside the file as stored, the rest empty, and name them.
TEST(Recover, ARecordCutByTheEndOfTheFileIsTheSameRowInExportAndRecover) {
  TempDir dir;
  writer::Database db = people(3);
  db.fields.push_back(writer::Field::money("Price", false));
  for (auto& record : db.records) record.push_back("12.50");
  const writer::Image image = writer::write(db);
  const uint32_t last = image.record_pos[2];
  // The header, the table and the first value ("p2"): Age and Price are cut.
  const uint32_t end = last + format::kHeaderSize + 3 + 2 * 3 + 2;
  write_file(dir.path("cut.qad"), as_text({image.bytes.begin(), image.bytes.begin() + end}));
  const RunResult exported = run_qad({"export", "cut.qad", "--no-header"}, dir);
  const RunResult recovered =
      run_qad({"recover", "cut.qad", "--no-header", "--report", "report.json"}, dir);
  EXPECT_EQ(exported.code, kExitIncomplete);
  EXPECT_EQ(recovered.code, kExitIncomplete);
  EXPECT_EQ(exported.out, "p0,3,$12.50\np1,3,$12.50\np2,,\n");
  EXPECT_EQ(recovered.out, exported.out);
  const std::string named = "record 3 at byte " + std::to_string(last) +
                            " is cut by the end of the file: fields 'Age'..'Price' are empty";
  EXPECT_NE(exported.err.find(named), std::string::npos) << exported.err;
  EXPECT_NE(recovered.err.find(named), std::string::npos) << recovered.err;
  const std::string report = read_file(dir.path("report.json"));
  EXPECT_NE(report.find(R"("first_empty_field": 2)"), std::string::npos) << report;
  EXPECT_NE(report.find(R"("record": 3)"), std::string::npos) << report;
}

// A number the damage made unreadable is no value, in every typed output.
TEST(Recover, ANumberOfZeroBytesIsNoValue) {
  TempDir dir;
  writer::Database db = people(2);
  db.records[1][1] = std::string(3, '\0');
  save_db(dir, "zeros.qad", db);
  const RunResult json = run_qad({"recover", "zeros.qad", "-f", "jsonl"}, dir);
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"Name\":\"p0\",\"Age\":3}\n{\"Name\":\"p1\",\"Age\":null}\n");
}

TEST(Recover, ACopyOfAnotherStructureIsRefusedSayingHowItDiffers) {
  TempDir dir;
  const std::string early = chain_ends_early(dir);
  writer::Database other;
  other.version = 3;
  other.fields = {writer::Field::text("A")};
  other.records = {{"a"}};
  const std::string like = save_db(dir, "other.qad", other);
  const RunResult run = run_qad({"recover", early, "--like", like}, dir);
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("its record blocks hold 2 fields, " + like +
                         " has 1, and it is version 4 "
                         "where " +
                         like + " is version 3: not the same structure"),
            std::string::npos)
      << run.err;
}

// Fields of every kind, more than one descriptor block's length describes.
writer::Database wide(size_t fields, int records) {
  writer::Database db;
  for (size_t i = 0; i < fields; ++i) {
    const std::string name = "c" + std::to_string(i);
    switch (i % 4) {
      case 0: db.fields.push_back(writer::Field::text(name)); break;
      case 1: db.fields.push_back(writer::Field::number(name, 0, true)); break;
      case 2: db.fields.push_back(writer::Field::money(name, false)); break;
      default: db.fields.push_back(writer::Field::date(name)); break;
    }
  }
  for (int r = 0; r < records; ++r) {
    std::vector<std::string> values;
    for (size_t i = 0; i < fields; ++i)
      values.push_back(i % 4 == 3 ? "1990/01/1" + std::to_string(r % 10)
                                  : std::to_string(1000 * r + i));
    db.records.push_back(values);
  }
  return db;
}

// More fields than one block can describe: read back by export field for
// field, each by its own descriptor, and recovered whole once the chain
// ends at its first block.
TEST(Recover, AWideDatabaseReadsBackAndRecoversWhole) {
  TempDir dir;
  constexpr size_t kWide = 1024;
  save_db(dir, "wide.qad", wide(kWide, 30));
  const RunResult exported = run_qad({"export", "wide.qad", "-f", "tsv"}, dir);
  ASSERT_EQ(exported.code, 0) << exported.err;
  const std::vector<std::string> lines = lines_of(exported.out);
  ASSERT_EQ(lines.size(), 31u);
  for (const std::string& line : lines)
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), long{kWide - 1}) << line.substr(0, 80);
  EXPECT_EQ(lines[0].substr(lines[0].rfind('\t') + 1), "c1023");
  // Record 2's fields 1020 to 1023: a text, a grouped number, money, a date.
  EXPECT_NE(lines[3].find("\t2020\t2,021\t$2022.00\t01/12/1990"), std::string::npos)
      << lines[3].substr(lines[3].size() - 60);

  std::string bytes = read_file(dir.path("wide.qad"));
  bytes[format::kChainStart + format::kHeaderLength] = 0;  // the chain now ends at once
  bytes[format::kChainStart + format::kHeaderLength + 1] = 0;
  write_file(dir.path("hit.qad"), bytes);
  const RunResult recovered =
      run_qad({"recover", "hit.qad", "-f", "tsv", "--like", "wide.qad"}, dir);
  EXPECT_EQ(recovered.code, kExitIncomplete) << recovered.err;
  EXPECT_EQ(recovered.out, exported.out);
  const RunResult alone = run_qad({"recover", "hit.qad", "-f", "tsv", "--no-header"}, dir);
  EXPECT_EQ(alone.code, kExitIncomplete) << alone.err;
  EXPECT_EQ(lines_of(alone.out).size(), 30u);
}

TEST(Doctor, VerdictsFaultsBlocksAndJson) {
  TempDir dir;
  const std::string whole = save_db(dir, "whole.qad", people(3));
  const std::string early = chain_ends_early(dir);
  write_file(dir.path("text.txt"), std::string(5000, 't'));
  const RunResult w = run_qad({"doctor", whole, "--blocks"}, dir);
  EXPECT_EQ(w.code, 0) << w.err;
  EXPECT_NE(w.out.find(whole + ": whole"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("3 record"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("\treached"), std::string::npos) << w.out;
  // Each block's kind by name.
  EXPECT_NE(w.out.find("\tversion\t"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("\trecord\t"), std::string::npos) << w.out;
  const RunResult d = run_qad({"doctor", early}, dir);
  EXPECT_EQ(d.code, kExitIncomplete);
  EXPECT_NE(d.out.find("fault at offset"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("19 more found by the scan"), std::string::npos) << d.out;
  EXPECT_EQ(run_qad({"doctor", "text.txt"}, dir).code, 2);

  const RunResult json = run_qad({"doctor", whole, early, "--json"}, dir);
  EXPECT_EQ(json.code, kExitIncomplete);
  const RunResult parsed = python_on_json(
      json.out, "print([(f['verdict'], f['records_found_by_scan'], len(f['faults'])) for f in d])",
      dir);
  EXPECT_EQ(parsed.out, "[('whole', 0, 0), ('damaged', 19, 1)]\n");

  // The blocks, written as they are read: in file order, as many as counted
  // by kind, and those the scan found beside the chain.
  const RunResult listed = run_qad({"doctor", whole, early, "text.txt", "--json", "--blocks"}, dir);
  EXPECT_EQ(listed.code, kExitIncomplete);
  const RunResult blocks =
      python_on_json(listed.out,
                     "for f in d:\n"
                     "  b = f['blocks']; at = [x['offset'] for x in b]\n"
                     "  print(at == sorted(set(at)), len(b) == sum(f['blocks_by_kind'].values()),"
                     " sum(not x['in_chain'] for x in b))",
                     dir);
  EXPECT_EQ(blocks.out, "True True 0\nTrue True 19\nTrue True 0\n") << blocks.err;
}

// The map renders in a browser: Chromium draws it headless, bounded in time.
TEST(Doctor, TheMapRendersInChromium) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium";
  TempDir dir;
  chain_ends_early(dir);
  ASSERT_EQ(run_qad({"doctor", "early.qad", "--map", "map.svg"}, dir).code, kExitIncomplete);
  const std::string svg = read_file(dir.path("map.svg"));
  EXPECT_NE(svg.find("missed by the chain"), std::string::npos);
  EXPECT_NE(svg.find(" 1 kind of fault<"), std::string::npos) << svg;
  const std::string sandbox = geteuid() == 0 ? " --no-sandbox" : "";
  const RunResult shot = run_shell(
      "timeout 90 /usr/bin/chromium --headless --disable-gpu --no-first-run "
      "--disable-background-networking --disable-component-update --disable-sync" +
          sandbox + " --user-data-dir=" + shell_quoted(dir.path("profile")) +
          " --window-size=1200,260 --screenshot=" + shell_quoted(dir.path("map.png")) + " file://" +
          dir.path("map.svg"),
      dir);
  ASSERT_EQ(shot.code, 0) << shot.err;
  const std::string png = read_file(dir.path("map.png"));
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace
}  // namespace qad::tool::testing
