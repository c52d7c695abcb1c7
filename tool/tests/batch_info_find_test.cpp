// batch, info and find over directories of writer-made databases.
#include <gtest/gtest.h>

#include <filesystem>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

namespace fs = std::filesystem;
using writer::Field;

writer::Database people(int version, int records) {
  writer::Database db;
  db.version = version;
  db.fields = {Field::text("Name"), Field::text("Phone"), Field::number("Age", 0, false)};
  for (int i = 0; i < records; ++i)
    db.records.push_back({"P" + std::to_string(i), "555-" + std::to_string(i), std::to_string(i)});
  return db;
}

TEST(Batch, OneBadFileIsReportedAndTheOthersAreConverted) {
  TempDir dir;
  save_db(dir, "good.qad", people(4, 3));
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
  EXPECT_NE(run.out.find("batch: 3 files, 2 converted, 1 failed, 0 damaged; 1 files passed over "
                         "(not databases); 5 rows written, 5 records in the files"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(dir.entries("out"), (std::vector<std::string>{"deeper", "good.csv", "manifest.csv"}));
  EXPECT_EQ(read_file(dir.path("out/deeper/no_extension.csv")),
            "Name,Phone,Age\nP0,555-0,0\nP1,555-1,1\n");
  const std::vector<std::string> manifest = lines_of(read_file(dir.path("out/manifest.csv")));
  ASSERT_EQ(manifest.size(), 4u);
  EXPECT_EQ(manifest[0], "source,output,version,fields,records,rows_written,status,message");
  EXPECT_EQ(manifest[1], dir.path("good.qad") +
                             ",good.csv,4,3,3,3,ok,\"3 rows written, 3 records in the file; encoding "
                             "cp437\"");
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
  for (const char* path :
       {"in/shopA/CUST.DTF", "in/shopB/CUST.DTF", "in/shopB/cust.dat", "in/Manifest.x"}) {
    fs::create_directories(fs::path(dir.path(path)).parent_path());
    save_db(dir, path, people(4, 1));
  }
  const RunResult run = run_qad({"batch", dir.path("in"), "-o", dir.path("out")}, dir);
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  EXPECT_EQ(dir.entries("out"),
            (std::vector<std::string>{"Manifest_2.csv", "manifest.csv", "shopA", "shopB"}));
  EXPECT_EQ(dir.entries("out/shopA"), (std::vector<std::string>{"CUST.csv"}));
  EXPECT_EQ(dir.entries("out/shopB"), (std::vector<std::string>{"CUST.csv", "cust_2.csv"}));
  const RunResult jsonl =
      run_qad({"batch", dir.path("in"), "-o", dir.path("out2"), "--manifest", "jsonl"}, dir);
  ASSERT_EQ(jsonl.code, 0) << jsonl.err;
  const std::vector<std::string> manifest = lines_of(read_file(dir.path("out2/manifest.jsonl")));
  ASSERT_EQ(manifest.size(), 4u);
  EXPECT_EQ(manifest[3], "{\"source\":\"" + dir.path("in/shopB/cust.dat") +
                             "\",\"output\":\"shopB/cust_2.csv\",\"version\":4,\"fields\":3,"
                             "\"records\":1,\"rows_written\":1,\"status\":\"ok\",\"message\":\"1 "
                             "rows written, 1 records in the file; encoding cp437\"}");
}

TEST(Batch, ADirectoryWithoutADatabaseAndAFifoAreReported) {
  TempDir dir;
  fs::create_directories(dir.path("empty"));
  fs::create_directories(dir.path("tree"));
  save_db(dir, "tree/a.qad", people(4, 1));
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
  EXPECT_FALSE(fs::exists(dir.path("out2")));
}

TEST(Batch, ParallelOutputsEqualSingleExports) {
  TempDir dir;
  std::vector<std::string> args = {"batch"};
  for (int i = 0; i < 8; ++i) {
    const std::string name = "db" + std::to_string(i) + ".qad";
    save_db(dir, name, people(i % 2 ? 3 : 4, 50 + i));
    args.push_back(dir.path(name));
  }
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
    const RunResult single = run_qad({"export", dir.path(name + ".qad"), "-f", "jsonl"}, dir);
    EXPECT_EQ(read_file(dir.path("out/" + name + ".jsonl")), single.out) << name;
  }
}

TEST(Info, JsonDescribesEveryFileAndABadOneFailsAlone) {
  TempDir dir;
  writer::Database db = people(3, 4);
  db.fields.push_back(Field::money("Paid", true).align(0x60));
  for (auto& record : db.records) record.push_back("1");
  db.settings.date_style = 17;
  db.settings.currency_char = 0x9C;
  save_db(dir, "p.qad", db);
  write_file(dir.path("x.qad"), "");

  const RunResult run = run_qad({"info", "--json", dir.path("p.qad"), dir.path("x.qad")}, dir);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
  write_file(dir.path("info.json"), run.out);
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
  odd.fields[0].name = "Tab\there\nnext\x1B[2J";
  save_db(dir, "tree/c.qad", odd);
  std::vector<uint8_t> cut = writer::write(people(4, 3)).bytes;
  cut.resize(cut.size() - 20);
  write_file(dir.path("tree/cut.qad"), std::string(cut.begin(), cut.end()));
  write_file(dir.path("tree/notes.txt"), std::string(4000, 'n'));
  write_file(dir.path("tree/empty"), "");
  ASSERT_EQ(run_shell("mkfifo tree/pipe", dir).code, 0);

  const RunResult all = run_qad({"find", dir.path("tree")}, dir);
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, dir.path("tree/a/b/data.bin") + "\t4\t3\t2\tok\tName\tPhone\tAge\n" +
                         dir.path("tree/c.qad") + "\t4\t1\t1\tok\tTab\\there\\nnext\\x1b[2J\n" +
                         dir.path("tree/cut.qad") + "\t4\t3\t3\tdamaged\tName\tPhone\tAge\n");

  const RunResult phones = run_qad({"find", dir.path("tree"), "--field", "*PHONE*"}, dir);
  EXPECT_EQ(phones.out, dir.path("tree/a/b/data.bin") + "\t4\t3\t2\tok\tName\tPhone\tAge\n" +
                            dir.path("tree/cut.qad") + "\t4\t3\t3\tdamaged\tName\tPhone\tAge\n");

  const RunResult nul = run_qad({"find", dir.path("tree"), "-0"}, dir);
  EXPECT_EQ(nul.out, dir.path("tree/a/b/data.bin") + std::string(1, '\0') + dir.path("tree/c.qad") +
                         std::string(1, '\0') + dir.path("tree/cut.qad") + std::string(1, '\0'));

  const RunResult json = run_qad({"find", dir.path("tree"), "--json"}, dir);
  write_file(dir.path("find.json"), json.out);
  const RunResult parsed = run_shell(
      "/usr/bin/python3 -c " +
          shell_quoted("import json; print([(d['fields'], d['status'], d['names']) for d in "
                       "json.load(open('find.json'))])"),
      dir);
  EXPECT_EQ(parsed.out,
            "[(3, 'ok', ['Name', 'Phone', 'Age']), (1, 'ok', ['Tab\\there\\nnext\\x1b[2J']), "
            "(3, 'damaged', ['Name', 'Phone', 'Age'])]\n")
      << parsed.err << json.out;

  const RunResult verbose = run_qad({"find", dir.path("tree"), "-v"}, dir);
  EXPECT_NE(verbose.err.find("passed over " + dir.path("tree/pipe") + ": not a regular file"),
            std::string::npos)
      << verbose.err;
}

TEST(Find, ADirectoryWithoutADatabaseIsReported) {
  TempDir dir;
  fs::create_directories(dir.path("none"));
  write_file(dir.path("none/notes.txt"), "hello");
  const RunResult run = run_qad({"find", dir.path("none")}, dir);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "qad: " + dir.path("none") + ": no database below it (1 files looked at)\n");
}

}  // namespace
}  // namespace qad::tool::testing
