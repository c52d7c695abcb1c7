// batch, info and find over directories of writer-made databases.
#include <gtest/gtest.h>

#include <filesystem>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

namespace fs = std::filesystem;
using writer::Field;

// Expected below when a file is damaged and none has failed outright. find is the exception and
// ends with 0.
constexpr int kExitIncomplete = 5;

// Record i holds Pi, 555-i and i, so both the rows and their number can be foretold: people(3, 2)
// exports as P0,555-0,0 and P1,555-1,1.
writer::Database people(int version, int records) {
  writer::Database db;
  db.version = version;
  db.fields = {Field::text("Name"), Field::text("Phone"), Field::number("Age", 0, false)};
  for (int i = 0; i < records; ++i)
    db.records.push_back({"P" + std::to_string(i), "555-" + std::to_string(i), std::to_string(i)});
  return db;
}

// Built from iterators, so the zero bytes of a database are kept.
std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The first block, the version block, zeroed: the records are all there.
std::string version_block_lost(const TempDir& dir, const std::string& name) {
  writer::Image image = writer::write(people(4, 6));
  // Zeros from the first block up to the second. The file keeps its length, so the blocks after it
  // stay at their positions.
  std::fill(image.bytes.begin() + image.block_pos[0], image.bytes.begin() + image.block_pos[1], 0);
  write_file(dir.path(name), as_text(image.bytes));
  return dir.path(name);
}

// The second record's length zeroed: the chain ends there, the rest follows.
std::string chain_ends_early(const TempDir& dir, const std::string& name) {
  writer::Image image = writer::write(people(4, 6));
  // Both bytes of the length are cleared. One record of six stays within reach of the chain, which
  // is where the "1 rows written" expected of this file comes from.
  image.bytes[image.record_pos[1] + format::kHeaderLength] = 0;
  image.bytes[image.record_pos[1] + format::kHeaderLength + 1] = 0;
  write_file(dir.path(name), as_text(image.bytes));
  return dir.path(name);
}

TEST(Batch, OneBadFileIsReportedAndTheOthersAreConverted) {
  TempDir dir;
  save_db(dir, "good.qad", people(4, 3));
  // A file named on the command line has to be a database, so this one fails, while notes.txt, met
  // inside a directory, is passed over.
  write_file(dir.path("bad.qad"), std::string(5000, 'x'));
  fs::create_directories(dir.path("more/deeper"));
  save_db(dir, "more/deeper/no_extension", people(3, 2));
  write_file(dir.path("more/notes.txt"), "not a database");

  const RunResult run = run_qad({"batch", dir.path("good.qad"), dir.path("bad.qad"),
                                 dir.path("more"), "-o", dir.path("out"), "-f", "csv", "-j", "3"},
                                dir);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("bad.qad: no version block"), std::string::npos) << run.err;
  // Converted and failed add up to the 3 files; notes.txt is counted apart. The 5 rows are 3 from
  // good.qad and 2 from no_extension.
  EXPECT_NE(run.out.find("batch: 3 files, 2 converted, 1 failed, 0 damaged; 1 files passed over "
                         "(not databases); 5 rows written, 5 records in the files"),
            std::string::npos)
      << run.out;
  // more is the root of its tree and adds no level of its own, so deeper lies directly in out.
  // bad.qad leaves no output.
  EXPECT_EQ(dir.entries("out"), (std::vector<std::string>{"deeper", "good.csv", "manifest.csv"}));
  EXPECT_EQ(read_file(dir.path("out/deeper/no_extension.csv")),
            "Name,Phone,Age\nP0,555-0,0\nP1,555-1,1\n");
  const std::vector<std::string> manifest = lines_of(read_file(dir.path("out/manifest.csv")));
  // A header and one line per file, in the order of the arguments although three jobs were
  // allowed. notes.txt has no line.
  ASSERT_EQ(manifest.size(), 4u);
  EXPECT_EQ(manifest[0], "source,output,version,fields,records,rows_written,status,message");
  EXPECT_EQ(manifest[1],
            dir.path("good.qad") +
                ",good.csv,4,3,3,3,ok,\"3 rows written, 3 records in the file; encoding "
                "cp437\"");
  // A failed file keeps its source, status and message; the five columns between are empty.
  EXPECT_EQ(manifest[2].rfind(dir.path("bad.qad") + ",,,,,,failed,", 0), 0u) << manifest[2];
  EXPECT_EQ(manifest[3].rfind(
                dir.path("more/deeper/no_extension") + ",deeper/no_extension.csv,3,3,2,2,ok,", 0),
            0u)
      << manifest[3];
}

// Two shops with a file of the same name, and names that differ only in
// case: the tree is kept, and no two outputs differ only in case.
TEST(Batch, MirrorsTheTreeAndNeverWritesNamesThatDifferOnlyInCase) {
  TempDir dir;
  // Without their extensions CUST.DTF and cust.dat in shopB would become CUST.csv and cust.csv,
  // and Manifest.x would become Manifest.csv beside manifest.csv. On a file system that ignores
  // case each pair is one file, so one of each gets _2.
  for (const char* path :
       {"in/shopA/CUST.DTF", "in/shopB/CUST.DTF", "in/shopB/cust.dat", "in/Manifest.x"}) {
    fs::create_directories(fs::path(dir.path(path)).parent_path());
    save_db(dir, path, people(4, 1));
  }
  const RunResult run = run_qad({"batch", dir.path("in"), "-o", dir.path("out")}, dir);
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  EXPECT_EQ(dir.entries("out"),
            (std::vector<std::string>{"Manifest_2.csv", "manifest.csv", "shopA", "shopB"}));
  // The two CUST.DTF files lie in different directories, so neither is renamed.
  EXPECT_EQ(dir.entries("out/shopA"), (std::vector<std::string>{"CUST.csv"}));
  EXPECT_EQ(dir.entries("out/shopB"), (std::vector<std::string>{"CUST.csv", "cust_2.csv"}));
  const RunResult jsonl =
      run_qad({"batch", dir.path("in"), "-o", dir.path("out2"), "--manifest", "jsonl"}, dir);
  ASSERT_EQ(jsonl.code, 0) << jsonl.err;
  const std::vector<std::string> manifest = lines_of(read_file(dir.path("out2/manifest.jsonl")));
  // JSON Lines has no header: four lines for four files, and the last is cust.dat.
  ASSERT_EQ(manifest.size(), 4u);
  EXPECT_EQ(manifest[3], "{\"source\":\"" + dir.path("in/shopB/cust.dat") +
                             "\",\"output\":\"shopB/cust_2.csv\",\"version\":4,\"fields\":3,"
                             "\"records\":1,\"rows_written\":1,\"status\":\"ok\",\"message\":\"1 "
                             "rows written, 1 records in the file; encoding cp437\"}");
}

// An output file never takes the name of a directory that other outputs go
// into, nor of the manifest: a directory of the input tree named like the
// manifest is moved aside.
TEST(Batch, OutputNamesStayClearOfTheDirectoriesItMakes) {
  TempDir dir;
  // Two pairs clash in case alone, the outputs x.csv and a.csv with the directories X.CSV and
  // A.CSV. The directory tree/manifest.csv clashes with the manifest, and the next name,
  // manifest.csv_2, is taken by another directory of the input.
  for (const char* path : {"x.qad", "tree/X.CSV/y.qad", "tree/manifest.csv/z.qad",
                           "tree/manifest.csv_2/w.qad", "tree/a.qad", "tree/A.CSV/b.qad"}) {
    fs::create_directories(fs::path(dir.path(path)).parent_path());
    save_db(dir, path, people(4, 1));
  }
  const RunResult run =
      run_qad({"batch", dir.path("x.qad"), dir.path("tree"), "-o", dir.path("out")}, dir);
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  // The files give way to the directories and become x_2.csv and a_2.csv. The directory
  // manifest.csv skips _2 and becomes manifest.csv_3, so z.csv and w.csv stay apart.
  EXPECT_EQ(dir.entries("out"),
            (std::vector<std::string>{"A.CSV", "X.CSV", "a_2.csv", "manifest.csv", "manifest.csv_2",
                                      "manifest.csv_3", "x_2.csv"}));
  EXPECT_EQ(dir.entries("out/manifest.csv_3"), (std::vector<std::string>{"z.csv"}));
  EXPECT_EQ(dir.entries("out/manifest.csv_2"), (std::vector<std::string>{"w.csv"}));
  const std::vector<std::string> manifest = lines_of(read_file(dir.path("out/manifest.csv")));
  ASSERT_EQ(manifest.size(), 7u);
  // x.qad is the first argument and still gives way to a directory that the second brings in, so
  // names cannot be settled file by file as the arguments are read.
  EXPECT_EQ(manifest[1].rfind(dir.path("x.qad") + ",x_2.csv,", 0), 0u) << manifest[1];

  // A directory already in the manifest's place: the outputs and the summary
  // are there all the same, and the batch fails on the manifest.
  fs::create_directories(dir.path("out2/manifest.csv"));
  const RunResult blocked = run_qad({"batch", dir.path("x.qad"), "-o", dir.path("out2")}, dir);
  // 3, not the 2 of an input that fails: the database was converted, and it is an output that
  // cannot be written.
  EXPECT_EQ(blocked.code, 3) << blocked.err;
  EXPECT_NE(blocked.err.find("manifest.csv"), std::string::npos) << blocked.err;
  EXPECT_NE(blocked.out.find("batch: 1 files, 1 converted, 0 failed"), std::string::npos)
      << blocked.out;
  EXPECT_EQ(dir.entries("out2"), (std::vector<std::string>{"manifest.csv", "x.csv"}));
}

TEST(Batch, ADirectoryWithoutADatabaseAndAFifoAreReported) {
  TempDir dir;
  fs::create_directories(dir.path("empty"));
  fs::create_directories(dir.path("tree"));
  save_db(dir, "tree/a.qad", people(4, 1));
  // One FIFO goes inside the tree and one is named as an argument. The first is passed over, which
  // -v reports; the second is an error, as is the empty directory.
  ASSERT_EQ(run_shell("mkfifo tree/pipe named_pipe", dir).code, 0);
  const RunResult run = run_qad({"batch", dir.path("empty"), dir.path("tree"),
                                 dir.path("named_pipe"), "-o", dir.path("out"), "-v"},
                                dir);
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_NE(run.err.find("qad: " + dir.path("empty") +
                         ": no database below it (0 files looked "
                         "at)"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("passed over " + dir.path("tree/pipe") + ": not a regular file"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(dir.path("named_pipe") + ": not a regular file"), std::string::npos)
      << run.err;
  EXPECT_EQ(dir.entries("out"), (std::vector<std::string>{"a.csv", "manifest.csv"}));

  const RunResult nothing = run_qad({"batch", dir.path("empty"), "-o", dir.path("out2")}, dir);
  EXPECT_EQ(nothing.code, 2);
  // With nothing to convert, not even the output directory is made.
  EXPECT_FALSE(fs::exists(dir.path("out2")));
}

TEST(Batch, ParallelOutputsEqualSingleExports) {
  TempDir dir;
  std::vector<std::string> args = {"batch"};
  for (int i = 0; i < 8; ++i) {
    const std::string name = "db" + std::to_string(i) + ".qad";
    // Versions alternate and no two files have the same number of records, 50 to 57, so an output
    // written under the wrong name would not match.
    save_db(dir, name, people(i % 2 ? 3 : 4, 50 + i));
    args.push_back(dir.path(name));
  }
  // out is relative, so the run has to take place in dir, and the report names the outputs by the
  // relative path as given.
  for (const char* arg : {"-o", "out", "-f", "jsonl", "-j", "4", "--verbose"}) args.push_back(arg);
  const RunResult run = run_qad(args, dir);
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("ok         " + dir.path("db7.qad") +
                         " -> out/db7.jsonl: 57 rows "
                         "written, 57 records in the file"),
            std::string::npos)
      << run.out;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "db" + std::to_string(i);
    // The standard output of a single export is the reference, byte for byte.
    const RunResult single = run_qad({"export", dir.path(name + ".qad"), "-f", "jsonl"}, dir);
    EXPECT_EQ(read_file(dir.path("out/" + name + ".jsonl")), single.out) << name;
  }
}

TEST(Info, JsonDescribesEveryFileAndABadOneFailsAlone) {
  TempDir dir;
  writer::Database db = people(3, 4);
  // A fourth field, so each record needs a fourth value. The 0x60 alignment is expected back as
  // center.
  db.fields.push_back(Field::money("Paid", true).align(0x60));
  for (auto& record : db.records) record.push_back("1");
  // Style 17 is dd.mm.yy in the date table, and 0x9C is the pound sign in cp437, C2 A3 in UTF-8.
  db.settings.date_style = 17;
  db.settings.currency_char = 0x9C;
  save_db(dir, "p.qad", db);
  // An empty file is an error for info, but its entry still appears in the JSON, so the array has
  // two elements.
  write_file(dir.path("x.qad"), "");

  const RunResult run = run_qad({"info", "--json", dir.path("p.qad"), dir.path("x.qad")}, dir);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
  write_file(dir.path("info.json"), run.out);
  // Python unpacks exactly two elements, so a missing or extra entry fails here as well.
  const RunResult parsed = run_shell(
      "python3 -c " +
          shell_quoted("import json,sys; [d, x] = json.load(open('info.json')); s = d['settings']; "
                       "print(d['status'], d['damage'], d['version'], d['fields'], d['records'], "
                       "s['date_layout'], s['currency_symbol'], [(c['name'], c['type'], "
                       "c['alignment']) for c in d['columns']]); print(x)"),
      dir);
  EXPECT_EQ(parsed.out,
            "whole [] 3 4 4 dd.mm.yy \xC2\xA3 [('Name', 'text', 'left'), ('Phone', 'text', "
            "'left'), ('Age', 'number', 'right'), ('Paid', 'money', 'center')]\n{'file': '" +
                dir.path("x.qad") + "', 'status': 'failed', 'damage': [], 'error': '" +
                dir.path("x.qad") + ": the file is empty'}\n")
      << parsed.err << run.out;
}

// A damaged database is damaged to every command that lists files, whether
// the filter opens it (the chain ends early) or not (the version block is
// lost), and never "not a database".
TEST(Damaged, FindInfoAndBatchNameTheDamageAndExitIncomplete) {
  TempDir dir;
  fs::create_directories(dir.path("in"));
  // find and batch list these in name order, early, lost, whole, which the indexes below rely on.
  const std::string lost = version_block_lost(dir, "in/lost.qad");
  const std::string early = chain_ends_early(dir, "in/early.qad");
  const std::string whole = save_db(dir, "in/whole.qad", people(4, 2));

  const RunResult find = run_qad({"find", dir.path("in")}, dir);
  // Listing a damaged file is a success for find; the damage shows in its status column.
  EXPECT_EQ(find.code, 0) << find.err;
  const std::vector<std::string> listed = lines_of(find.out);
  ASSERT_EQ(listed.size(), 3u) << find.out;
  EXPECT_EQ(listed[0].rfind(early + "\t4\t3\t", 0), 0u) << listed[0];
  EXPECT_NE(listed[0].find("\tdamaged\tName\tPhone\tAge"), std::string::npos) << listed[0];
  EXPECT_EQ(listed[1].rfind(lost + "\t", 0), 0u) << listed[1];
  EXPECT_NE(listed[1].find("\tdamaged"), std::string::npos) << listed[1];

  const RunResult info = run_qad({"info", whole, early, lost}, dir);
  EXPECT_EQ(info.code, kExitIncomplete) << info.err;
  EXPECT_NE(info.out.find("  status whole\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  status damaged: the chain ends at offset"), std::string::npos)
      << info.out;
  // Only lost warns on standard error. early can be opened, so its damage is told in the report on
  // standard output.
  ASSERT_EQ(lines_of(info.err).size(), 1u) << info.err;
  EXPECT_EQ(info.err.rfind("qad: warning: " + lost + ": damaged: ", 0), 0u) << info.err;
  EXPECT_NE(info.err.find("qad recover " + lost + " reads what remains"), std::string::npos);

  const RunResult json = run_qad({"info", "--json", lost, whole}, dir);
  EXPECT_EQ(json.code, kExitIncomplete);
  write_file(dir.path("info.json"), json.out);
  const RunResult parsed = run_shell(
      "/usr/bin/python3 -c " +
          shell_quoted("import json; print([(d['status'], [x['kind'] for x in d['damage']], "
                       "'error' in d) for d in json.load(open('info.json'))])"),
      dir);
  // The error key marks the file that could not be opened; whole has neither damage nor error.
  EXPECT_EQ(parsed.out,
            "[('damaged', ['chain ends early', 'structure missing'], True), ('whole', [], "
            "False)]\n")
      << parsed.err << json.out;

  const RunResult batch = run_qad({"batch", dir.path("in"), "-o", dir.path("out")}, dir);
  EXPECT_EQ(batch.code, kExitIncomplete) << batch.err;
  // early counts twice, as converted and as damaged, and lost as damaged alone, so the numbers add
  // up to more than 3.
  EXPECT_NE(batch.out.find("batch: 3 files, 2 converted, 0 failed, 2 damaged; 0 files passed over"),
            std::string::npos)
      << batch.out;
  const std::vector<std::string> manifest = lines_of(read_file(dir.path("out/manifest.csv")));
  ASSERT_EQ(manifest.size(), 4u);
  EXPECT_EQ(manifest[1].rfind(early + ",early.csv,4,3,1,1,damaged,\"damaged: the chain ends at", 0),
            0u)
      << manifest[1];
  EXPECT_NE(manifest[1].find("1 rows written, 1 records in the file; encoding cp437\""),
            std::string::npos)
      << manifest[1];
  // Laid out like the line of a failed file, five columns empty, but with the status damaged.
  EXPECT_EQ(manifest[2].rfind(lost + ",,,,,,damaged,\"damaged: the chain ends at", 0), 0u)
      << manifest[2];
  EXPECT_NE(manifest[2].find("nothing could be read"), std::string::npos) << manifest[2];

  // The file read with damage is named alike by info, the manifest and
  // export's warning.
  const std::string status = "  status ";
  // The report on whole reads "status whole", so the first match belongs to early. Adding the
  // length of the label alone leaves the sentence starting at "damaged: ".
  const size_t from = info.out.find(status + "damaged: ") + status.size();
  const std::string sentence = info.out.substr(from, info.out.find('\n', from) - from);
  EXPECT_NE(manifest[1].find(",damaged,\"" + sentence + "; 1 rows written"), std::string::npos)
      << manifest[1] << "\n"
      << sentence;
  const RunResult read = run_qad({"export", early, "-o", dir.path("early.csv")}, dir);
  EXPECT_EQ(read.err.rfind("qad: warning: " + early + ": " + sentence + "; ", 0), 0u) << read.err;

  // export of the file the filter cannot open writes nothing and, like the
  // others, ends incomplete rather than calling it no database; it names
  // the damage in the sentence info warns with, then what to do.
  const RunResult exported = run_qad({"export", lost, "-o", dir.path("lost.csv")}, dir);
  EXPECT_EQ(exported.code, kExitIncomplete) << exported.err;
  ASSERT_EQ(lines_of(exported.err).size(), 1u) << exported.err;
  const std::string warned = info.err.substr(0, info.err.find("; nothing could be read"));
  // export stops on this file, so the line starts with "qad: " in place of "qad: warning: " and
  // ends with the commands to run.
  EXPECT_EQ(exported.err, "qad: " + warned.substr(std::string("qad: warning: ").size()) +
                              "; qad doctor " + lost + " shows how, qad recover " + lost +
                              " reads what remains\n");
  EXPECT_FALSE(fs::exists(dir.path("lost.csv")));
}

// Two lowercase digits a byte, as Python's bytes.hex() prints them: 0x1B gives 1b. The unsigned
// loop variable keeps bytes from 0x80 up from becoming negative indexes.
std::string hex_of(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

// A file name is hostile too: no command lets its control characters reach
// the terminal or its bytes break JSON, and JSON gives the exact bytes back
// (as Python's os.fsencode reads the escapes of bytes that are not UTF-8).
TEST(Names, AHostileFileNameIsEscapedOnTheTerminalAndReadsBackFromJson) {
  TempDir dir;
  // Controls, C1 raw and in UTF-8, valid UTF-8, then an overlong form, a
  // surrogate and a character cut short, none of them UTF-8.
  const std::string name =
      "a\x1b]0;owned\x07\nFORGED\xff\x9b\xc2\x9b\xe2\x82\xac"
      "\xc0\xaf\xed\xa0\x80\xe2\x82"
      ".qad";
  // As a person sees it: every control and every byte that is not UTF-8 escaped.
  const std::string shown =
      "a\\x1b]0;owned\\x07\\nFORGED\\xff\\x9b\\u009b\xe2\x82\xac"
      "\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82"
      ".qad";
  fs::create_directories(dir.path("in"));
  const std::string path = save_db(dir, "in/" + name, people(4, 2));
  fs::create_directories(dir.path("damaged"));
  // recover gets a damaged file under the same name, since the chain of the other one is whole.
  const std::string damaged = chain_ends_early(dir, "damaged/" + name);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string json_file;  // where the JSON is written; empty: standard output
    std::string path;       // the name it must give back
  };
  const std::string manifest = dir.path("out/manifest.jsonl");
  // recover ends incomplete because the chain of its input stops early; the other commands read a
  // whole database and end with 0.
  const std::vector<Case> json_cases = {
      {{"doctor", "--json", path}, 0, "", path},
      {{"info", "--json", path}, 0, "", path},
      {{"find", "--json", dir.path("in")}, 0, "", path},
      {{"batch", dir.path("in"), "-o", dir.path("out"), "--manifest", "jsonl"}, 0, manifest, path},
      {{"recover", damaged, "-o", dir.path("r.csv"), "--report", dir.path("r.json")},
       kExitIncomplete,
       dir.path("r.json"),
       damaged},
  };
  for (const Case& c : json_cases) {
    const RunResult run = run_qad(c.args, dir);
    EXPECT_EQ(run.code, c.code) << c.args[0] << run.err;
    const std::string json = c.json_file.empty() ? run.out : read_file(c.json_file);
    // Written to one fixed name, so that the same Python text serves all five commands and the
    // hostile name stays out of the shell command.
    write_file(dir.path("out.json"), json);
    // JSON Lines: the first line; else the first object of an array, or the object.
    const RunResult parsed = run_shell(
        "/usr/bin/python3 -c " +
            shell_quoted("import json, os\ntext = open('out.json').read()\n"
                         "try:\n    d = json.loads(text)\nexcept ValueError:\n"
                         "    d = json.loads(text.splitlines()[0])\n"
                         "d = d[0] if isinstance(d, list) else d\n"
                         "print(os.fsencode(d.get('path') or d.get('file') or d['source']).hex())"),
        dir);
    // Compared as hex, so the test does not depend on how Python would print bytes that are not
    // UTF-8.
    EXPECT_EQ(parsed.out, hex_of(c.path) + "\n") << c.args[0] << parsed.err << json;
  }
  // The map names the file in its title: the SVG stays well-formed XML.
  ASSERT_EQ(run_qad({"doctor", path, "--map", dir.path("map.svg")}, dir).code, 0);
  const RunResult svg = run_shell(
      "/usr/bin/python3 -c " +
          shell_quoted(
              "import xml.etree.ElementTree as t; "
              "print(t.parse('map.svg').getroot().find('{http://www.w3.org/2000/svg}title')"
              ".text)"),
      dir);
  // The title holds the escaped name, not the raw bytes: XML 1.0 forbids controls such as 0x1B,
  // and a UTF-8 document cannot hold the broken sequences.
  EXPECT_EQ(svg.out, dir.path("in/") + shown + "\n") << svg.err;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"doctor", path},
                                             {"info", path},
                                             {"find", dir.path("in")},
                                             {"batch", path, "-o", dir.path("out2"), "-v"}}) {
    const RunResult run = run_qad(args, dir);
    EXPECT_EQ(run.code, 0) << args[0] << run.err;
    // Searched as bytes, so "\x9b" finds the raw control and the tail of C2 9B alike. The newline
    // is tested together with FORGED because ordinary line ends are allowed.
    for (const char* raw : {"\x1b", "\x07", "\nFORGED", "\xff", "\x9b"})
      EXPECT_EQ(run.out.find(raw), std::string::npos) << args[0] << ": " << run.out;
    EXPECT_NE(run.out.find(shown), std::string::npos) << args[0] << ": " << run.out;
  }
}

// U+FFFE and U+FFFF are UTF-8 that XML does not allow: the map's title
// shows U+FFFD in their place and the SVG stays well-formed.
TEST(Names, AFileNameOfCharactersXmlForbidsLeavesTheMapWellFormed) {
  TempDir dir;
  // EF BF BE and EF BF BF are the UTF-8 of U+FFFE and U+FFFF; the EF BF BD expected twice below is
  // U+FFFD.
  const std::string path = save_db(dir, "a\xEF\xBF\xBE\xEF\xBF\xBF.qad", people(4, 2));
  ASSERT_EQ(run_qad({"doctor", path, "--map", dir.path("map.svg")}, dir).code, 0);
  // Written through sys.stdout.buffer, so the locale cannot change the bytes, and with no newline
  // at the end.
  const RunResult svg = run_shell(
      "/usr/bin/python3 -c " +
          shell_quoted(
              "import sys, xml.etree.ElementTree as t; "
              "title = "
              "t.parse('map.svg').getroot().find('{http://www.w3.org/2000/svg}title').text; "
              "sys.stdout.buffer.write(title.encode())"),
      dir);
  EXPECT_EQ(svg.out, dir.path("a\xEF\xBF\xBD\xEF\xBF\xBD.qad")) << svg.err;
}

TEST(Info, TextNamesVersionCountsAndColumns) {
  TempDir dir;
  const RunResult run = run_qad({"info", save_db(dir, "p.qad", people(4, 2))}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("version 4, 3 fields, 2 records"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    3  number  right   Age"), std::string::npos) << run.out;
}

TEST(Find, ListsDatabasesByContentWhateverTheirNames) {
  TempDir dir;
  fs::create_directories(dir.path("tree/a/b"));
  save_db(dir, "tree/a/b/data.bin", people(4, 2));
  writer::Database odd = one_text_field({"x"});
  // The output parts columns by tabs and files by newlines, so both have to be escaped for the
  // line to stay one record; the escape character would act on the terminal.
  odd.fields[0].name = "Tab\there\nnext\x1B[2J";
  save_db(dir, "tree/c.qad", odd);
  std::vector<uint8_t> cut = writer::write(people(4, 3)).bytes;
  // Cut 20 bytes short, the file is expected as damaged, yet with its fields and all 3 records
  // counted.
  cut.resize(cut.size() - 20);
  write_file(dir.path("tree/cut.qad"), std::string(cut.begin(), cut.end()));
  write_file(dir.path("tree/notes.txt"), std::string(4000, 'n'));
  write_file(dir.path("tree/empty"), "");
  ASSERT_EQ(run_shell("mkfifo tree/pipe", dir).code, 0);

  const RunResult all = run_qad({"find", dir.path("tree")}, dir);
  ASSERT_EQ(all.code, 0) << all.err;
  // The text file, the empty file and the FIFO are left out without making the run fail; data.bin
  // is found though its name says nothing.
  EXPECT_EQ(all.out, dir.path("tree/a/b/data.bin") + "\t4\t3\t2\tok\tName\tPhone\tAge\n" +
                         dir.path("tree/c.qad") + "\t4\t1\t1\tok\tTab\\there\\nnext\\x1b[2J\n" +
                         dir.path("tree/cut.qad") + "\t4\t3\t3\tdamaged\tName\tPhone\tAge\n");

  // Phone matches *PHONE*, so case is ignored; c.qad has no such field and drops out.
  const RunResult phones = run_qad({"find", dir.path("tree"), "--field", "*PHONE*"}, dir);
  EXPECT_EQ(phones.out, dir.path("tree/a/b/data.bin") + "\t4\t3\t2\tok\tName\tPhone\tAge\n" +
                            dir.path("tree/cut.qad") + "\t4\t3\t3\tdamaged\tName\tPhone\tAge\n");

  const RunResult nul = run_qad({"find", dir.path("tree"), "-0"}, dir);
  // -0 gives bare paths, each ended by a zero byte. std::string(1, '\0') is needed because the
  // literal "\0" would convert to an empty string.
  EXPECT_EQ(nul.out, dir.path("tree/a/b/data.bin") + std::string(1, '\0') + dir.path("tree/c.qad") +
                         std::string(1, '\0') + dir.path("tree/cut.qad") + std::string(1, '\0'));

  const RunResult json = run_qad({"find", dir.path("tree"), "--json"}, dir);
  write_file(dir.path("find.json"), json.out);
  const RunResult parsed = run_shell(
      "/usr/bin/python3 -c " +
          shell_quoted("import json; print([(d['fields'], d['status'], d['names']) for d in "
                       "json.load(open('find.json'))])"),
      dir);
  // Python's repr shows a real tab, newline and escape character as \t, \n and \x1b. Had the JSON
  // held the escaped text, the backslashes would be doubled here.
  EXPECT_EQ(parsed.out,
            "[(3, 'ok', ['Name', 'Phone', 'Age']), (1, 'ok', ['Tab\\there\\nnext\\x1b[2J']), "
            "(3, 'damaged', ['Name', 'Phone', 'Age'])]\n")
      << parsed.err << json.out;

  const RunResult verbose = run_qad({"find", dir.path("tree"), "-v"}, dir);
  EXPECT_NE(verbose.err.find("passed over " + dir.path("tree/pipe") + ": not a regular file"),
            std::string::npos)
      << verbose.err;
}

// A file that cannot be opened (its path is longer than the system takes)
// may be a database: it is an error, not a file passed over.
TEST(Find, AFileThatCannotBeOpenedIsAnError) {
  TempDir dir;
  save_db(dir, "db.qad", people(4, 1));
  // 25 directories of 200 letters and a slash make 25 * 201 = 5025 bytes, above the 4096 that
  // Linux takes for a path.
  const std::string part(200, 'd');
  // bash, whose cd takes a relative step however long the path has grown.
  const RunResult made =
      run_shell("bash -c " + shell_quoted("mkdir deep && cd deep && for i in $(seq 25); do mkdir " +
                                          part + " && cd " + part + " || exit 1; done && cp " +
                                          shell_quoted(dir.path("db.qad")) + " x.qad"),
                dir);
  ASSERT_EQ(made.code, 0) << made.err;
  // A database within reach, to show that the search still lists the rest.
  save_db(dir, "deep/shallow.qad", people(4, 1));
  const RunResult run = run_qad({"find", dir.path("deep")}, dir);
  // Runs before the checks, so that a failed ASSERT below cannot skip it.
  run_shell("rm -rf deep", dir);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, dir.path("deep/shallow.qad") + "\t4\t3\t1\tok\tName\tPhone\tAge\n");
  const std::vector<std::string> lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0].rfind("qad: " + dir.path("deep/" + part), 0), 0u);
  EXPECT_NE(lines[0].find("/x.qad: cannot open: File name too long"), std::string::npos)
      << lines[0];
}

TEST(Find, ADirectoryWithoutADatabaseIsReported) {
  TempDir dir;
  fs::create_directories(dir.path("none"));
  write_file(dir.path("none/notes.txt"), "hello");
  const RunResult run = run_qad({"find", dir.path("none")}, dir);
  EXPECT_EQ(run.code, 2);
  // The text file counts as looked at, so the message tells an empty tree from one without
  // databases.
  EXPECT_EQ(run.err, "qad: " + dir.path("none") + ": no database below it (1 files looked at)\n");
}

// What is wrong with a path that is no directory to look in, as it is.
TEST(Find, APathThatIsNoDirectorySaysWhatItIs) {
  TempDir dir;
  write_file(dir.path("file.txt"), "hello");
  // std::pair deduces const char* for the literals, so both pairs are of one type whatever the
  // lengths, as the braced list needs.
  for (const auto& [name, what] : {std::pair{"absent", "no such file or directory"},
                                   std::pair{"file.txt", "not a directory"}}) {
    const RunResult run = run_qad({"find", dir.path(name)}, dir);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "qad: " + dir.path(name) + ": " + what + ": give a directory to look in\n");
  }
}

}  // namespace
}  // namespace qad::tool::testing
