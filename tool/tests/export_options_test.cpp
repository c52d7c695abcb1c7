// The options a person knows from other exporters: --columns, --offset,
// --limit, date and time layouts, reading standard input or a FIFO, code
// pages by their iconv names and --encoding auto, -f sql and qad schema.
#include <gtest/gtest.h>
#include <iconv.h>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

// Record i holds n<i>, t<i> and i, so a cell by itself tells which record and column it came from;
// a shifted range or swapped column shows in the output.
writer::Database numbered(int records) {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::text("Town"), Field::number("N", 0, false)};
  for (int i = 0; i < records; ++i)
    db.records.push_back({"n" + std::to_string(i), "t" + std::to_string(i), std::to_string(i)});
  return db;
}

struct SelectionCase {
  std::vector<std::string> args;
  const char* csv;
};

// The cases run on records 0 to 3. "N,1" mixes a name with a 1-based position, and "town" finds
// Town whatever the case, the header keeping the field's own spelling. --offset 3 skips n0 to n2
// and -H drops the header. --limit 0 and an offset past the end are not errors: the header still
// comes out and the exit code is 0.
const SelectionCase kSelectionCases[] = {
    {{"--columns", "N,1"}, "N,Name\n0,n0\n1,n1\n2,n2\n3,n3\n"},
    {{"--columns", "town,Town,3"}, "Town,Town,N\nt0,t0,0\nt1,t1,1\nt2,t2,2\nt3,t3,3\n"},
    {{"--limit", "2"}, "Name,Town,N\nn0,t0,0\nn1,t1,1\n"},
    {{"--offset", "3", "-H"}, "n3,t3,3\n"},
    {{"--offset", "1", "--limit", "2", "--columns", "2"}, "Town\nt1\nt2\n"},
    {{"--limit", "0"}, "Name,Town,N\n"},
    {{"--offset", "9"}, "Name,Town,N\n"},
};

TEST(Selection, ColumnsInTheirOrderAndARangeOfRecords) {
  TempDir dir;
  const std::string path = save_db(dir, "n.qad", numbered(4));
  for (const SelectionCase& c : kSelectionCases) {
    std::vector<std::string> args = {"export", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = run_qad(args, dir);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, c.csv) << c.args[0] << " " << c.args[1];
  }
}

// Columns picked on a file read in runs on several threads give what one thread gives.
TEST(Selection, ColumnsOfAFileReadOnThreads) {
  TempDir dir;
  const std::string path = save_db(dir, "big.qad", numbered(40000));
  // The one-thread run is the reference. JSON Lines has no header line, so line i of the output is
  // record i.
  const RunResult one =
      run_qad({"export", path, "--columns", "3,1", "-f", "jsonl", "-j", "1"}, dir);
  const RunResult many =
      run_qad({"export", path, "--columns", "3,1", "-f", "jsonl", "-j", "4"}, dir);
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(many.out, one.out);
  // The last record shows that the keys follow the order asked for, N before Name, and not the
  // order of the fields in the file.
  EXPECT_EQ(lines_of(one.out)[39999], "{\"N\":39999,\"Name\":\"n39999\"}");
  // An offset of 39998 in 40000 records leaves two, so threads asked for a tiny range at the very
  // end must still give just those rows, in order.
  const RunResult limited = run_qad({"export", path, "--offset", "39998", "-j", "4", "-v"}, dir);
  EXPECT_EQ(limited.out, "Name,Town,N\nn39998,t39998,39998\nn39999,t39999,39999\n");
  EXPECT_NE(limited.err.find("2 rows written of the 2 asked for, 40000 records in the file"),
            std::string::npos)
      << limited.err;
}

// A field picked twice is a second column: its key is made unique for JSON and SQL.
TEST(Selection, AFieldPickedTwiceGetsAKeyOfItsOwn) {
  TempDir dir;
  const std::string path = save_db(dir, "n.qad", numbered(1));
  // Both spellings find the same field. The first keeps the key Town and the second becomes
  // Town_2, as a JSON object with one key twice would lose a value in most parsers.
  EXPECT_EQ(run_qad({"export", path, "--columns", "Town,town", "-f", "jsonl"}, dir).out,
            "{\"Town\":\"t0\",\"Town_2\":\"t0\"}\n");
  // The same field by position, twice. The table is named after the database file, so n.qad
  // becomes table n in the query below.
  ASSERT_EQ(
      run_qad({"export", path, "--columns", "2,2", "-f", "sqlite", "-o", "d.sqlite"}, dir).code, 0);
  EXPECT_EQ(run_shell("sqlite3 d.sqlite 'SELECT * FROM n'", dir).out, "t0|t0\n");
}

// Every kind of field, in enough records to be read in runs on threads: a
// note every thousandth record too long for one of the filter's chunks, and
// one name with a byte that cp1252 does not define.
constexpr int kMixedRecords = 30000;
// Records 0, 1000, 2000 and so on up to 29000 get the long note, 30 in all.
constexpr int kLongNoteEvery = 1000;
constexpr size_t kLongNote = 3000;
// Also a multiple of kLongNoteEvery, so the record with the undefined byte has a long note too and
// both special cases meet in one record.
constexpr int kUndefinedByteAt = 25000;

// Each value is computed from the record number, so two exports can be compared byte for byte.
// Record 0 is n0, 0.25, 0.5, 1950/1/1, 0:0, c0 and 3000 times 'a'. Days stop at 28, which keeps
// every month's dates valid. No value holds a tab or a line break, which cut_to relies on.
writer::Database mixed_fields() {
  writer::Database db;
  db.fields = {
      Field::text("Name"), Field::number("N", 2, true), Field::money("M", false), Field::date("D"),
      Field::time("T"),    Field::text2("Code"),        Field::text("Note")};
  for (int i = 0; i < kMixedRecords; ++i) {
    const std::string n = std::to_string(i);
    // The escape \x81 ends before the z because z is not a hexadecimal digit; a letter from a to f
    // there would be read as part of the byte.
    db.records.push_back({i == kUndefinedByteAt ? "a\x81z" : "n" + n,
                          std::to_string(i * 13) + ".25", std::to_string(i % 977) + ".5",
                          std::to_string(1950 + i % 60) + "/" + std::to_string(1 + i % 12) + "/" +
                              std::to_string(1 + i % 28),
                          std::to_string(i % 24) + ":" + std::to_string(i % 60), "c" + n,
                          i % kLongNoteEvery ? "note " + n : std::string(kLongNote, 'a' + i % 26)});
  }
  return db;
}

// The full export's TSV cut to the fields at positions (1-based), in their order.
std::string cut_to(const std::string& tsv, const std::vector<size_t>& positions) {
  std::string out;
  for (const std::string& line : lines_of(tsv)) {
    std::vector<std::string> cells;
    // Splits one line at its tabs and keeps empty cells. For "a", "b", "c" and the positions {3,
    // 1} the result is "c", a tab and "a".
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      // In the last cell tab is npos, and npos - from is still larger than what is left of the
      // line, so substr takes everything up to the end.
      cells.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    // Positions may repeat or go backwards, as --columns allows. at() throws for a line with too
    // few cells instead of reading past them.
    for (size_t i = 0; i < positions.size(); ++i)
      out += (i ? "\t" : "") + cells.at(positions[i] - 1);
    out += "\n";
  }
  return out;
}

// columns goes to qad and positions to cut_to, so both must name the same fields in the same
// order: "7,code,7" goes with {7, 6, 7}.
struct ChosenFieldsCase {
  const char* columns;
  std::vector<size_t> positions;
  bool counts_the_undefined_byte;  // Name, which holds it, is among them
};

// Positions count the fields of mixed_fields from 1: Name, N, M, D, T, Code, Note. The flag is
// true just where position 1 is picked; a change in the order of those fields must be carried over
// to here.
const ChosenFieldsCase kChosenFieldsCases[] = {
    {"1,2", {1, 2}, true},          {"M,D,T", {3, 4, 5}, false},   {"Note", {7}, false},
    {"7,code,7", {7, 6, 7}, false}, {"T,Name,T", {5, 1, 5}, true},
};

// The fields left out are not read at all: what is written of the others,
// and what is counted of them, is what the full export writes of them.
TEST(Selection, ChosenFieldsAreTheFullExportCutToThem) {
  TempDir dir;
  const std::string path = save_db(dir, "m.qad", mixed_fields());
  for (const char* values : {"shown", "plain"}) {
    // The page must be cp1252: byte 0x81 has no character there, which is what gives the warning
    // checked below.
    const std::vector<std::string> common = {"export",   path,   "-f",         "tsv",
                                             "--values", values, "--encoding", "cp1252"};
    std::vector<std::string> full_args = common;
    // The full export runs on one thread and is the reference for the runs on one thread and on
    // four.
    full_args.insert(full_args.end(), {"-j", "1"});
    const RunResult full = run_qad(full_args, dir);
    ASSERT_EQ(full.code, 0) << full.err;
    for (const ChosenFieldsCase& c : kChosenFieldsCases)
      for (const char* jobs : {"1", "4"}) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"--columns", c.columns, "-j", jobs});
        const RunResult run = run_qad(args, dir);
        const std::string label = std::string(values) + " " + c.columns + " -j " + jobs;
        ASSERT_EQ(run.code, 0) << label << ": " << run.err;
        // Compared inside EXPECT_TRUE so that a mismatch prints the label and not two outputs of
        // 30000 lines each.
        EXPECT_TRUE(run.out == cut_to(full.out, c.positions)) << label;
        // Checked in both directions: a run with Name must report the byte, and a run without it
        // must not, since a field left out is not counted.
        EXPECT_EQ(run.err.find("1 bytes not defined") != std::string::npos,
                  c.counts_the_undefined_byte)
            << label << ": " << run.err;
      }
  }
}

TEST(Layouts, PlainDatesAndTimesInTheLayoutsAsked) {
  writer::Database db;
  db.fields = {Field::date("Day"), Field::time("At"), Field::text("Note")};
  // The second record is empty throughout: an empty date or time gives an empty cell and not a
  // formatted default, so its line is just two tabs.
  db.records = {{"1995/03/05", "21:07", "1995-03-05"}, {"", "", ""}};
  TempDir dir;
  const std::string path = save_db(dir, "d.qad", db);
  const RunResult run = run_qad({"export", path, "--values", "plain", "-f", "tsv", "-H",
                                 "--date-format", "%a %d.%m.%Y", "--time-format", "%I:%M %p"},
                                dir);
  ASSERT_EQ(run.code, 0) << run.err;
  // A text that looks like a date is not a date.
  EXPECT_EQ(run.out, "Sun 05.03.1995\t09:07 PM\t1995-03-05\n\t\t\n");
}

TEST(StandardInput, APipeStandardInputAndAFifoReadLikeTheFile) {
  TempDir dir;
  save_db(dir, "n.qad", numbered(30000));
  // The shell commands start the binary themselves, so the variable that tells it where its filter
  // is goes in front of it, both paths quoted for the shell.
  const std::string qad =
      "QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " + shell_quoted(QAD_BINARY);
  const RunResult direct = run_qad({"export", "n.qad", "-f", "jsonl"}, dir);
  ASSERT_EQ(direct.code, 0) << direct.err;
  // run_shell sends /dev/null to the last command's standard input: the pipes are in braces.
  const char* commands[] = {
      "{ cat n.qad | QAD export - -f jsonl -j 4; }",
      "{ QAD export /dev/stdin -f jsonl < n.qad; }",
      "mkfifo f && (cat n.qad > f &) && QAD export f -f jsonl -j 2",
  };
  // The loop variable is a copy because the placeholder in it is replaced; each command holds QAD
  // once. In the FIFO command cat runs in the background: opening a FIFO for writing waits for a
  // reader, so in the foreground qad would never be started.
  for (std::string command : commands) {
    command.replace(command.find("QAD"), 3, qad);
    const RunResult run = run_shell(command, dir);
    EXPECT_EQ(run.code, 0) << command << ": " << run.err;
    EXPECT_TRUE(run.out == direct.out) << command;
  }
  const RunResult info = run_shell("{ cat n.qad | " + qad + " info -; }", dir);
  // rfind with position 0 can match only at the start, so this checks the first two lines of the
  // report and leaves the rest open. The input is called "standard input", not "-".
  EXPECT_EQ(info.out.rfind("standard input\n  version 4, 3 fields, 30000 records\n", 0), 0u)
      << info.out << info.err;
  const RunResult not_a_db = run_shell("{ echo hello | " + qad + " export -; }", dir);
  EXPECT_EQ(not_a_db.code, 2);
  EXPECT_EQ(not_a_db.err, "qad: standard input: too short to be a database\n");
}

// Turns UTF-8 text into the bytes a database in the given page would hold. It throws when the page
// lacks a character, so a wrong entry in kPageCases fails loudly instead of testing other bytes.
std::string encoded(const std::string& utf8, const char* page) {
  iconv_t cd = iconv_open(page, "UTF-8");
  // Twice the input is more than enough room: in the single-byte pages used here a character takes
  // one byte, and never more than it takes in UTF-8.
  std::string out(utf8.size() * 2, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* to = out.data();
  size_t in_left = utf8.size(), out_left = out.size();
  // iconv advances both pointers and lowers both counts as it goes; out_left afterwards is the
  // room not used.
  const size_t rc = iconv(cd, &in, &in_left, &to, &out_left);
  // Closed before the result is checked, so the descriptor is released on the path that throws as
  // well.
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1))
    throw std::runtime_error("cannot encode in " + std::string(page));
  // Cuts the buffer to what was written. "Łódź" is 7 bytes in UTF-8, so the buffer has 14; 4 are
  // written, 10 are left, and 14 - 10 = 4.
  out.resize(out.size() - out_left);
  return out;
}

// Two names are needed because iconv and --encoding spell them differently, as in ISO-8859-1 and
// latin1.
struct PageCase {
  const char* page;  // the iconv name
  const char* name;  // as --encoding takes it
  std::vector<std::string> texts;
  bool guessed;  // auto is expected to find it
};

const PageCase kPageCases[] = {
    {"CP437", "cp437", {"Größe der Tür", "Ärger über Öl", "Straße"}, true},
    {"CP850", "cp850", {"São João", "Ação e razão", "Informação"}, true},
    {"CP852", "cp852", {"Příliš žluťoučký kůň", "úpěl ďábelské ódy", "Łódź"}, true},
    {"CP866", "cp866", {"Привет мир", "Съешь же ещё этих мягких булок", "Москва"}, true},
    {"CP1250", "cp1250", {"Zażółć gęślą jaźń", "Źródło", "Środa"}, true},
    // Not "я": it is 0xFF here, which the format stores as the first of two spaces.
    {"CP1251", "cp1251", {"Привет мир", "Съешь же ещё этих булок", "Москва"}, true},
    {"CP1252", "cp1252", {"Élève café crème", "déjà vu — naïve", "Œuvre"}, true},
    {"CP858", "cp858", {"Preis 5 €"}, false},
    {"CP860", "cp860", {"Canção"}, false},
    {"CP863", "cp863", {"Québec"}, false},
    {"CP865", "cp865", {"Blåbærsyltetøy"}, false},
    {"ISO-8859-1", "latin1", {"Señor"}, false},
};

TEST(CodePages, EachByNameAndAutoPicksThePageOfTheTexts) {
  TempDir dir;
  for (const PageCase& c : kPageCases) {
    std::vector<std::string> stored;
    for (const std::string& text : c.texts) stored.push_back(encoded(text, c.page));
    // One database per page, with one record per text. The page is not given when saving, so the
    // export has to be told it or guess it.
    const std::string path = save_db(dir, std::string(c.name) + ".qad", one_text_field(stored));
    std::string expected = "Text\n";
    for (const std::string& text : c.texts) expected += text + "\n";
    const RunResult named = run_qad({"export", path, "--encoding", c.name}, dir);
    EXPECT_EQ(named.out, expected) << c.name << named.err;
    // Pages not marked as guessed are tested by name only; each has a single text in the table.
    if (!c.guessed) continue;
    const RunResult guessed = run_qad({"export", path, "--encoding", "auto"}, dir);
    EXPECT_EQ(guessed.out, expected) << c.name;
    // The whole of standard error is compared: the choice is announced in one line, and no warning
    // about undefined bytes may come with it.
    EXPECT_EQ(guessed.err, "qad: " + path + ": --encoding auto chose " + c.name + "\n");
  }
}

TEST(CutValues, SecondTextValuesAtTheLimitAreCountedAndNamed) {
  writer::Database db;
  db.fields = {Field::text("Id"), Field::text2("Notes")};
  // The values of 300 and 251 bytes count as having reached the limit and the short one does not,
  // which makes the 2 in the warning. It is only a warning: the exit code stays 0.
  db.records = {{"1", std::string(300, 'a')}, {"2", "short"}, {"3", std::string(251, 'b')}};
  TempDir dir;
  const std::string path = save_db(dir, "c.qad", db);
  const RunResult run = run_qad({"export", path, "-f", "jsonl"}, dir);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "qad: warning: " + path +
                         ": 2 values of 'Notes' reached the 250-byte limit of the second text "
                         "type and may be cut\n");
}

// Loads SQL into sqlite3 and prints what it holds.
RunResult load_and_dump(const std::string& sql_file, const std::string& db, const TempDir& dir) {
  // The file names go into the command unquoted, so callers pass plain names. The second sqlite3
  // starts only if the load succeeded, and it reads the table "t", so the SQL must have been
  // exported with --table t.
  return run_shell("sqlite3 " + db + " < " + sql_file + " && sqlite3 -separator '|' " + db +
                       " 'SELECT * FROM \"t\"'",
                   dir);
}

TEST(Sql, StatementsLoadIntoSqliteAndMatchTheSqliteFormat) {
  writer::Database db;
  // Between them the names hold a double quote, a single quote and a backtick, the characters SQL
  // dialects quote with.
  db.fields = {Field::text("Na\"me"), Field::text("it's"), Field::number("Amount", 2, true),
               Field::text("back`tick")};
  // The values would end a string early or start a new statement if they were not escaped. The
  // empty Amount must load as nothing at all, not as 0.
  db.records = {{"O'Brien", "a\\b", "1234.5", "x;y"},
                {"Robert'); DROP TABLE t;--", "\"q\"", "", "`"}};
  TempDir dir;
  const std::string path = save_db(dir, "s.qad", db);
  const RunResult sql = run_qad(
      {"export", path, "-f", "sql", "--values", "plain", "--table", "t", "-o", "s.sql"}, dir);
  ASSERT_EQ(sql.code, 0) << sql.err;
  const RunResult loaded = load_and_dump("s.sql", "from_sql.db", dir);
  ASSERT_EQ(loaded.code, 0) << loaded.err;
  // sqlite3 prints NULL as nothing, hence the two bars in a row where the second record's Amount
  // is.
  EXPECT_EQ(loaded.out, "O'Brien|a\\b|1234.5|x;y\nRobert'); DROP TABLE t;--|\"q\"||`\n");

  ASSERT_EQ(run_qad({"export", path, "-f", "sqlite", "--values", "plain", "--table", "t", "-o",
                     "direct.db"},
                    dir)
                .code,
            0);
  // sqlite_master keeps the CREATE TABLE text without its semicolon; one is added so that it can
  // be compared with what qad schema prints.
  const RunResult schema_of_sqlite =
      run_shell("sqlite3 direct.db \"SELECT sql || ';' FROM sqlite_master WHERE name = 't'\"", dir);
  const RunResult schema = run_qad({"schema", path, "--values", "plain", "--table", "t"}, dir);
  EXPECT_EQ(schema.out, schema_of_sqlite.out);
  EXPECT_EQ(schema.out,
            "CREATE TABLE \"t\" (\"Na\"\"me\" TEXT, \"it's\" TEXT, \"Amount\" REAL, "
            "\"back`tick\" TEXT);\n");
  // The same query on the file written directly must give what the loaded statements gave, so the
  // two formats agree on the values as well as on the schema.
  const RunResult same = run_shell("sqlite3 -separator '|' direct.db 'SELECT * FROM t'", dir);
  EXPECT_EQ(same.out, loaded.out);
}

// Without --values the statements carry plain values, typed as the schema
// (plain too) declares them: the sums come out right once loaded.
TEST(Sql, PlainByDefaultAsTheSchemaDeclares) {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::money("Balance", true), Field::date("Born")};
  db.records = {{"Ann", "1234.5", "1961/4/17"}, {"Bob", "10", "1958/11/2"}};
  TempDir dir;
  const std::string path = save_db(dir, "d.qad", db);
  const RunResult sql = run_qad({"export", path, "-f", "sql", "--table", "t"}, dir);
  ASSERT_EQ(sql.code, 0) << sql.err;
  EXPECT_EQ(sql.out,
            run_qad({"export", path, "-f", "sql", "--table", "t", "--values", "plain"}, dir).out);
  const std::string schema = run_qad({"schema", path, "--table", "t"}, dir).out;
  // The schema command's text must appear word for word within the exported statements, so the two
  // cannot drift apart in types or quoting.
  EXPECT_NE(sql.out.find(schema), std::string::npos) << schema << sql.out;
  write_file(dir.path("d.sql"), sql.out);
  // 1234.5 + 10 = 1244.5 comes out only if the balances are stored without currency signs or
  // separators. MIN compares dates as text, which works because they are padded with the year
  // first: 1958-11-02 sorts before 1961-04-17.
  const RunResult sum = run_shell(
      "sqlite3 d.db < d.sql && sqlite3 d.db 'SELECT SUM(Balance), MIN(Born) FROM t'", dir);
  EXPECT_EQ(sum.out, "1244.5|1958-11-02\n") << sum.err;
}

// A database without fields is a table of record numbers, as in the sqlite format.
TEST(Sql, ADatabaseWithoutFieldsLoads) {
  writer::Database db;
  // Three records with no values: all there is to export is that they exist.
  db.records = {{}, {}, {}};
  TempDir dir;
  const std::string path = save_db(dir, "z.qad", db);
  ASSERT_EQ(run_qad({"export", path, "-f", "sql", "--table", "t", "-o", "z.sql"}, dir).code, 0);
  const RunResult loaded = load_and_dump("z.sql", "z.db", dir);
  ASSERT_EQ(loaded.code, 0) << loaded.err;
  // The record numbers count from 1.
  EXPECT_EQ(loaded.out, "1\n2\n3\n");
  ASSERT_EQ(run_qad({"export", path, "-f", "sqlite", "--table", "t", "-o", "direct.db"}, dir).code,
            0);
  EXPECT_EQ(
      run_qad({"schema", path, "--table", "t"}, dir).out,
      run_shell("sqlite3 direct.db \"SELECT sql || ';' FROM sqlite_master WHERE name = 't'\"", dir)
          .out);
}

TEST(Sql, EachDialectQuotesAndEscapesItsOwnWay) {
  writer::Database db;
  // The first name holds both a backtick and a double quote; each dialect must double its own
  // quote character and leave the other alone.
  db.fields = {Field::text("a`b\"c"), Field::number("N", 0, false), Field::number("R", 2, true)};
  // As a number with two decimals, 0012.5 is written 12.50, without quotes.
  db.records = {{"it's \\ here", "7", "0012.5"}};
  TempDir dir;
  const std::string path = save_db(dir, "d.qad", db);
  struct DialectCase {
    const char* dialect;
    const char* preamble;  // the settings the strings are written for
    const char* lines;
  };
  // With standard_conforming_strings on, PostgreSQL reads a backslash in a string as itself, so it
  // is written once. MySQL takes it as an escape by default, so it is doubled. The single quote is
  // doubled in both.
  const DialectCase cases[] = {
      {"postgres", "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n",
       "BEGIN;\nCREATE TABLE \"d\" (\"a`b\"\"c\" TEXT, \"N\" BIGINT, \"R\" DOUBLE PRECISION);\n"
       "INSERT INTO \"d\" VALUES ('it''s \\ here', 7, 12.50);\nCOMMIT;\n"},
      {"mysql", "SET NAMES utf8mb4;\n",
       "START TRANSACTION;\nCREATE TABLE `d` (`a``b\"c` LONGTEXT, `N` BIGINT, `R` DOUBLE);\n"
       "INSERT INTO `d` VALUES ('it''s \\\\ here', 7, 12.50);\nCOMMIT;\n"},
  };
  for (const DialectCase& c : cases) {
    const RunResult run =
        run_qad({"export", path, "-f", "sql", "--dialect", c.dialect, "--values", "plain"}, dir);
    EXPECT_EQ(run.out, c.preamble + std::string(c.lines)) << c.dialect << run.err;
    const RunResult schema =
        run_qad({"schema", path, "--dialect", c.dialect, "--values", "plain"}, dir);
    EXPECT_EQ(schema.out, lines_of(c.lines)[1] + "\n") << c.dialect;
  }
}

}  // namespace
}  // namespace qad::tool::testing
