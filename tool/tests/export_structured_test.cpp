// JSON, JSON Lines and SQLite outputs, checked by a real JSON parser and by
// the sqlite3 shell; table and markdown layouts.
#include <gtest/gtest.h>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

// A contact table with a text that needs escaping, a long text, a null number.
writer::Database contacts() {
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::number("Age", 0, false),
               writer::Field::money("Balance", true), writer::Field::date("Born")};
  db.settings.date_style = 19;
  db.records = {{"Ann \"A\"\n\\", "42", "1234.5", "1970/01/02"},
                {std::string(200, 'y'), "", "", ""}};
  return db;
}

// Parses the file with Python's json module and prints it back canonically.
std::string python_json(const TempDir& dir, const std::string& file, bool lines) {
  const std::string load = lines ? "[json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]"
                                 : "json.load(open(sys.argv[1], encoding='utf-8'))";
  const RunResult run = run_shell("python3 -c " +
                                      shell_quoted("import json,sys; print(json.dumps(" + load +
                                                   ", sort_keys=True, ensure_ascii=True))") +
                                      " " + shell_quoted(file),
                                  dir);
  EXPECT_EQ(run.code, 0) << run.err;
  return run.out;
}

constexpr char kContactsJson[] =
    "[{\"Age\": \"42\", \"Balance\": \"$1,234.50\", \"Born\": \"1970-01-02\", \"Name\": \"Ann "
    "\\\"A\\\"\\n\\\\\"}, {\"Age\": null, \"Balance\": null, \"Born\": null, \"Name\": \"";

TEST(ExportJson, ArrayAndLinesParseAsTheSameRecords) {
  TempDir dir;
  const std::string db = save_db(dir, "c.qad", contacts());
  const std::string expected = kContactsJson + std::string(200, 'y') + "\"}]\n";
  for (const auto& [format, lines] : {std::pair{"json", false}, std::pair{"jsonl", true}}) {
    const std::string out = dir.path(std::string("c.") + format);
    const RunResult run = run_qad({"export", db, "-f", format, "-o", out}, dir);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(python_json(dir, out, lines), expected) << format;
  }
}

// The escapes qad writes, byte by byte.
std::string json_string(const std::string& value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (static_cast<unsigned char>(c) < 0x20)
      out += "\\u00" + std::string(c < 0x10 ? "0" : "1") + "0123456789abcdef"[c & 0xF];
    else
      out += c;
  }
  return out + "\"";
}

TEST(ExportJson, AnEscapeAnywhereInALongValue) {
  TempDir dir;
  const std::vector<std::string> values = marked_values(std::string_view("\"\\\n\r\t\x01\x1F", 7));
  std::string expected;
  for (const std::string& value : values) expected += "{\"Text\":" + json_string(value) + "}\n";
  const std::string db = save_db(dir, "q.qad", one_text_field(values));
  const RunResult run = run_qad({"export", db, "-f", "jsonl", "--encoding", "raw"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

TEST(ExportJson, PlainValuesMakeNumbersJsonNumbers) {
  TempDir dir;
  const std::string db = save_db(dir, "c.qad", contacts());
  const RunResult run = run_qad({"export", db, "-f", "jsonl", "--values", "plain"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(
      lines_of(run.out).at(0),
      "{\"Name\":\"Ann \\\"A\\\"\\n\\\\\",\"Age\":42,\"Balance\":1234.50,\"Born\":\"1970-01-02\"}");
}

TEST(ExportJson, EmptyDatabaseOfOneEmptyRecordIsAValidArray) {
  TempDir dir;
  writer::Database db;
  db.fields = {writer::Field::text("A")};
  db.records = {{""}};
  const RunResult run = run_qad({"export", save_db(dir, "e.qad", db), "-f", "json"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "[\n{\"A\":\"\"}\n]\n");
}

RunResult sqlite(const TempDir& dir, const std::string& file, const std::string& sql) {
  return run_shell("sqlite3 " + shell_quoted(file) + " " + shell_quoted(sql), dir);
}

TEST(ExportSqlite, RecordsNullsAndColumnMetadata) {
  TempDir dir;
  const std::string db = save_db(dir, "contacts.qad", contacts());
  const std::string out = dir.path("c.sqlite");
  const RunResult run = run_qad({"export", db, "-f", "sqlite", "-o", out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;

  const RunResult rows = sqlite(dir, out,
                                "SELECT Name, Age, Balance, Born, Age IS NULL FROM contacts "
                                "ORDER BY rowid LIMIT 1");
  EXPECT_EQ(rows.out, "Ann \"A\"\n\\|42|$1,234.50|1970-01-02|0\n") << rows.err;
  EXPECT_EQ(sqlite(dir, out, "SELECT count(*) FROM contacts WHERE Born IS NULL").out, "1\n");
  EXPECT_EQ(sqlite(dir, out, "SELECT * FROM qad_columns ORDER BY position").out,
            "1|Name|Name|text|left\n2|Age|Age|number|right\n3|Balance|Balance|money|right\n"
            "4|Born|Born|date|left\n");
  EXPECT_EQ(sqlite(dir, out, "SELECT value FROM qad_source WHERE name = 'date_style'").out,
            "19 (yyyy-mm-dd)\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"c.sqlite", "contacts.qad"}));
}

TEST(ExportSqlite, PlainNumbersGetNumericAffinity) {
  TempDir dir;
  const std::string out = dir.path("p.sqlite");
  const RunResult run = run_qad(
      {"export", save_db(dir, "p.qad", contacts()), "-f", "sqlite", "--values", "plain", "-o", out},
      dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(sqlite(dir, out, "SELECT typeof(Age), typeof(Balance), Balance + 0 FROM p LIMIT 1").out,
            "integer|real|1234.5\n");
}

TEST(ExportSqlite, IdentifiersAreQuotedWhateverTheyHold) {
  TempDir dir;
  writer::Database db;
  db.fields = {writer::Field::text("a\"b"), writer::Field::text("x); DROP TABLE t; --")};
  db.records = {{"1", "2"}};
  const std::string out = dir.path("q.sqlite");
  const std::string table = "t\"; DROP TABLE qad_columns; --";
  const RunResult run = run_qad(
      {"export", save_db(dir, "q.qad", db), "-f", "sqlite", "--table", table, "-o", out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(sqlite(dir, out, "SELECT name FROM sqlite_schema WHERE type='table' ORDER BY name").out,
            "qad_columns\nqad_source\n" + table + "\n");
  EXPECT_EQ(sqlite(dir, out,
                   "SELECT \"a\"\"b\", \"x); DROP TABLE t; --\" FROM \"t\"\"; DROP "
                   "TABLE qad_columns; --\"")
                .out,
            "1|2\n");
}

TEST(ExportSqlite, NeedsAnOutputFile) {
  TempDir dir;
  const RunResult run = run_qad({"export", save_db(dir, "n.qad", contacts()), "-f", "sqlite"}, dir);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
}

TEST(ExportTable, AlignsColumnsAsTheFileSays) {
  TempDir dir;
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::number("N", 0, false)};
  db.records = {{"Zo\x89", "5"}, {"two\nlines", "123"}};  // cp437 0x89 is "ë"
  const RunResult run = run_qad({"export", save_db(dir, "t.qad", db), "-f", "table"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "+-----------+-----+\n"
            "| Name      | N   |\n"
            "+-----------+-----+\n"
            "| Zoë       |   5 |\n"
            "| two\xE2\x86\xB5lines | 123 |\n"
            "+-----------+-----+\n");
}

TEST(ExportMarkdown, EscapesPipesAndMarksAlignment) {
  TempDir dir;
  writer::Database db;
  db.fields = {writer::Field::text("A|B"), writer::Field::number("N", 0, false)};
  db.records = {{"x|y\nz", "1"}};
  const RunResult run = run_qad({"export", save_db(dir, "m.qad", db), "-f", "markdown"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "| A\\|B | N |\n| --- | ---: |\n| x\\|y<br>z | 1 |\n");
}

}  // namespace
}  // namespace qad::tool::testing
