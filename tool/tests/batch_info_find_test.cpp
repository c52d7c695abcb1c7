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
  EXPECT_NE(run.out.find("batch: 3 files, 2 converted, 1 failed; 5 rows written, 5 records in "
                         "the files"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(dir.entries("out"), (std::vector<std::string>{"good.csv", "no_extension.csv"}));
  EXPECT_EQ(read_file(dir.path("out/no_extension.csv")),
            "Name,Phone,Age\nP0,555-0,0\nP1,555-1,1\n");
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
          shell_quoted("import json,sys; [d] = json.load(open('info.json')); s = d['settings']; "
                       "print(d['version'], d['fields'], d['records'], s['date_layout'], "
                       "s['currency_symbol'], [(c['name'], c['type'], c['alignment']) for c in "
                       "d['columns']])"),
      dir);
  EXPECT_EQ(parsed.out,
            "3 4 4 dd.mm.yy \xC2\xA3 [('Name', 'text', 'left'), ('Phone', 'text', 'left'), "
            "('Age', 'number', 'right'), ('Paid', 'money', 'center')]\n")
      << parsed.err;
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
  save_db(dir, "tree/c.qad", one_text_field({"x"}));
  write_file(dir.path("tree/notes.txt"), std::string(4000, 'n'));
  write_file(dir.path("tree/empty"), "");

  const RunResult all = run_qad({"find", dir.path("tree")}, dir);
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, dir.path("tree/a/b/data.bin") +
                         "\tversion 4\t3 fields\t2 records\tName, Phone, Age\n" +
                         dir.path("tree/c.qad") + "\tversion 4\t1 fields\t1 records\tText\n");

  const RunResult phones = run_qad({"find", dir.path("tree"), "--field", "*PHONE*"}, dir);
  EXPECT_EQ(lines_of(phones.out).size(), 1u) << phones.out;
  EXPECT_EQ(phones.out.rfind(dir.path("tree/a/b/data.bin"), 0), 0u);
}

}  // namespace
}  // namespace qad::tool::testing
