// JSON, JSON Lines and SQLite outputs, checked by a real JSON parser and by
// the sqlite3 shell; table and markdown layouts.
#include <gtest/gtest.h>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

// A contact table with a text that needs escaping, a long text, a null number.
writer::Database contacts() {
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::number("Age", 0, false),
               writer::Field::money("Balance", true), writer::Field::date("Born")};
  // Style 19 is year-month-day with dashes; ExportSqlite.RecordsNullsAndColumnMetadata reads it
  // back from the output as "19 (yyyy-mm-dd)".
  db.settings.date_style = 19;
  // The first name holds a double quote, a line break and a backslash. In the second record the
  // empty number, money and date become null, while a text would stay a string.
  db.records = {{"Ann \"A\"\n\\", "42", "1234.5", "1970/01/02"},
                {std::string(200, 'y'), "", "", ""}};
  return db;
}

// Parses the file with Python's json module and prints it back canonically.
std::string python_json(const TempDir& dir, const std::string& file, bool lines) {
  // For JSON Lines each line is parsed by itself and the results gathered in a list, so both
  // formats print as the same array. A record broken over two lines would fail to parse.
  const std::string load = lines ? "[json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]"
                                 : "json.load(open(sys.argv[1], encoding='utf-8'))";
  // Sorted keys and ASCII-only output give one fixed text whatever the order or escapes in the
  // file. The whole program is quoted because it holds brackets and quotes of its own.
  const RunResult run = run_shell("python3 -c " +
                                      shell_quoted("import json,sys; print(json.dumps(" + load +
                                                   ", sort_keys=True, ensure_ascii=True))") +
                                      " " + shell_quoted(file),
                                  dir);
  EXPECT_EQ(run.code, 0) << run.err;
  return run.out;
}

// Stops just after the quote that opens the second record's name; the test adds the 200 letters
// and the closing characters. Name comes last in each object because python_json sorts the keys.
constexpr char kContactsJson[] =
    "[{\"Age\": 42, \"Balance\": 1234.5, \"Born\": \"1970-01-02\", \"Name\": \"Ann "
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
  // With --encoding raw the bytes are not converted, so the output can be compared with
  // json_string's result byte for byte.
  const RunResult run = run_qad({"export", db, "-f", "jsonl", "--encoding", "raw"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

// Values a double keeps become JSON numbers; the others, and every shown
// value, stay strings.
writer::Database numbers_of_every_kind() {
  writer::Database db;
  db.fields = {writer::Field::number("N", qad::format::kDecimalsAsStored, false),
               writer::Field::money("M", true), writer::Field::time("T")};
  // Leading zeros are lost in a number without harm. 12345678901234567.5 is above 2^53, where
  // doubles are 2 apart, so it cannot be kept. "12,5" is not a number in JSON at all. 24:00 is the
  // end of the day, not an error.
  db.records = {
      {"007", "1234.5", "9:15"}, {"12345678901234567.5", "-0.25", "14:30"}, {"12,5", "", "24:00"}};
  return db;
}

TEST(ExportJson, NumbersAreJsonNumbersWhenADoubleKeepsTheirDigits) {
  TempDir dir;
  const std::string db = save_db(dir, "n.qad", numbers_of_every_kind());
  // No --values is given, so this is the default for JSON: 007 becomes 7, and the money has its
  // two decimals but no sign or separator.
  const RunResult plain = run_qad({"export", db, "-f", "jsonl"}, dir);
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "{\"N\":7,\"M\":1234.50,\"T\":\"09:15\"}\n"
            "{\"N\":\"12345678901234567.5\",\"M\":-0.25,\"T\":\"14:30\"}\n"
            "{\"N\":\"12,5\",\"M\":null,\"T\":\"24:00\"}\n");
  // As shown, the same record is all strings: 007 keeps its zeros, the money has its sign and
  // separator, and the time is not padded.
  const RunResult shown = run_qad({"export", db, "-f", "jsonl", "--values", "shown"}, dir);
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(lines_of(shown.out).at(0), "{\"N\":\"007\",\"M\":\"$1,234.50\",\"T\":\"9:15\"}");
}

TEST(ExportJson, EmptyDatabaseOfOneEmptyRecordIsAValidArray) {
  TempDir dir;
  writer::Database db;
  db.fields = {writer::Field::text("A")};
  // An empty text is written as "" and not as null, unlike an empty number or date.
  db.records = {{""}};
  const RunResult run = run_qad({"export", save_db(dir, "e.qad", db), "-f", "json"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "[\n{\"A\":\"\"}\n]\n");
}

// Runs one statement and returns what the shell prints, with columns parted by '|' and NULL as
// nothing. The SQL is quoted as a whole, so quotes, semicolons and backticks in it do not reach
// the shell.
RunResult sqlite(const TempDir& dir, const std::string& file, const std::string& sql) {
  return run_shell("sqlite3 " + shell_quoted(file) + " " + shell_quoted(sql), dir);
}

TEST(ExportSqlite, RecordsNullsAndColumnMetadata) {
  TempDir dir;
  const std::string db = save_db(dir, "contacts.qad", contacts());
  const std::string out = dir.path("c.sqlite");
  const RunResult run = run_qad({"export", db, "-f", "sqlite", "-o", out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;

  // The line break in the first name is printed as it is, so this one row fills two lines. The
  // last column is 0 because Age has a value here.
  const RunResult rows = sqlite(dir, out,
                                "SELECT Name, Age, Balance, Born, Age IS NULL FROM contacts "
                                "ORDER BY rowid LIMIT 1");
  EXPECT_EQ(rows.out, "Ann \"A\"\n\\|42|1234.5|1970-01-02|0\n") << rows.err;
  EXPECT_EQ(sqlite(dir, out, "SELECT count(*) FROM contacts WHERE Born IS NULL").out, "1\n");
  // One row per field, in the order of the file: position, names, kind and alignment, which the
  // table itself has no place for.
  EXPECT_EQ(sqlite(dir, out, "SELECT * FROM qad_columns ORDER BY position").out,
            "1|Name|Name|text|left\n2|Age|Age|number|right\n3|Balance|Balance|money|right\n"
            "4|Born|Born|date|left\n");
  EXPECT_EQ(sqlite(dir, out, "SELECT value FROM qad_source WHERE name = 'date_style'").out,
            "19 (yyyy-mm-dd)\n");
  // Nothing else may be left in the directory, neither a temporary file nor a journal.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"c.sqlite", "contacts.qad"}));
}

TEST(ExportSqlite, ValuesAreStoredAsTheirTypesInColumnsDeclaredSo) {
  TempDir dir;
  const std::string out = dir.path("p.sqlite");
  const RunResult run =
      run_qad({"export", save_db(dir, "p.qad", contacts()), "-f", "sqlite", "-o", out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  // The WHERE clause drops the second record, so the sum is over one row and typeof tells of that
  // same row's values.
  EXPECT_EQ(sqlite(dir, out,
                   "SELECT typeof(Age), typeof(Balance), sum(Balance), typeof(Born) FROM p "
                   "WHERE Age IS NOT NULL")
                .out,
            "integer|real|1234.5|text\n");
  EXPECT_EQ(
      sqlite(dir, out, "SELECT group_concat(name || ' ' || type, ', ') FROM pragma_table_info('p')")
          .out,
      "Name TEXT, Age INTEGER, Balance REAL, Born TEXT\n");
  // Written to the path that already holds the plain export: the new file must replace the old
  // one, or the query below would still find integers.
  const RunResult shown =
      run_qad({"export", dir.path("p.qad"), "-f", "sqlite", "--values", "shown", "-o", out}, dir);
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(sqlite(dir, out, "SELECT typeof(Age), Balance FROM p LIMIT 1").out, "text|$1,234.50\n");
}

// A number a REAL would round stays TEXT, exactly: its column then has no
// type. (Times are TEXT that SQLite's time() reads.)
TEST(ExportSqlite, NumbersADoubleCannotKeepStayExactText) {
  TempDir dir;
  const std::string out = dir.path("n.sqlite");
  const RunResult run = run_qad(
      {"export", save_db(dir, "n.qad", numbers_of_every_kind()), "-f", "sqlite", "-o", out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  // N has no declared type, so each value keeps the type it was stored with: 7 is a real and
  // prints as 7.0, the other two are text. In a REAL column SQLite would turn the long number into
  // a rounded one.
  EXPECT_EQ(sqlite(dir, out, "SELECT rowid, typeof(N), N, typeof(M), M, T, time(T) FROM n").out,
            "1|real|7.0|real|1234.5|09:15|09:15:00\n"
            "2|text|12345678901234567.5|real|-0.25|14:30|14:30:00\n"
            "3|text|12,5|null||24:00|24:00:00\n");
  // The list begins with a comma because the type of the first column, N, is empty.
  EXPECT_EQ(sqlite(dir, out, "SELECT group_concat(type, ',') FROM pragma_table_info('n')").out,
            ",REAL,TEXT\n");
}

// A version-4 database of unnamed text fields, more than one block holds:
// the descriptor block's used length runs on past its end, over a filler
// block whose header lies among the descriptors. The header only touches
// bytes of one descriptor that no reader looks at for a text field.
void save_wide_db(const TempDir& dir, const std::string& name, size_t fields,
                  const std::vector<std::vector<std::string>>& records) {
  // fields must be from 1024 to 2047. With 1023 the descriptors take 1023 * 32 = 32736 bytes, too
  // few to hold the filler's header, which ends at payload byte 32767. With 2048 they take 65536,
  // more than the 16 bits of the used length can say.
  constexpr size_t kDescriptorSize = 32;
  constexpr size_t kNoNameByte2 = 2, kNoNameByte4 = 4;
  constexpr uint8_t kFillerKind = 0x63;  // a kind nothing looks for
  writer::Database db;
  db.fields = {writer::Field::text("")};
  // A database with one unnamed field gives the other blocks as they should be; only the
  // descriptor block is replaced.
  std::vector<writer::Block> blocks = writer::build_blocks(db);
  for (writer::Block& block : blocks) {
    if (block.kind != format::kKindDescriptors) continue;
    block.payload.assign(fields * kDescriptorSize, 0);
    for (size_t i = 0; i < fields; ++i) {
      block.payload[i * kDescriptorSize + kNoNameByte2] = 64;
      block.payload[i * kDescriptorSize + kNoNameByte4] = 1;
    }
    // Lengths count the block's own header as well as its payload, so the header size is added
    // here and taken off again to find the filler within the payload.
    const size_t whole = format::kHeaderSize + block.payload.size();
    const size_t split = INT16_MAX;
    // The length is a signed 16-bit number and stops at 32767, while the used length is unsigned
    // and can cover all the descriptors. A reader going from block to block by length lands on the
    // filler; one reading the descriptors by used length runs on over it.
    block.length = static_cast<int16_t>(split);
    block.used = static_cast<uint16_t>(whole);
    uint8_t* filler = block.payload.data() + (split - format::kHeaderSize);
    // The filler reaches exactly to the end of the descriptors, so the block after it starts where
    // a reader expects it.
    const size_t rest = whole - split;
    // The length is stored low byte first. The used length is the header alone, so the filler
    // claims to hold nothing.
    filler[format::kHeaderLength] = rest & 0xFF;
    filler[format::kHeaderLength + 1] = static_cast<uint8_t>(rest >> 8);
    filler[format::kHeaderUsed] = format::kHeaderSize;
    filler[format::kHeaderKind] = kFillerKind;
  }
  for (const auto& record : records) blocks.push_back(writer::record_block(record));
  // ASSERT_TRUE leaves only this function, which must return void for it, and not the test that
  // called it; the export of the file then fails in the caller.
  ASSERT_TRUE(writer::save(writer::serialize(blocks), dir.path(name)));
}

// No field: a table of record numbers. More fields than a table takes: the
// rest in further tables joined by record number.
TEST(ExportSqlite, NoFieldAndMoreFieldsThanATableTakes) {
  TempDir dir;
  writer::Database none;
  none.records = {{}, {}, {}};
  const std::string out = dir.path("z.sqlite");
  RunResult run = run_qad({"export", save_db(dir, "z.qad", none), "-f", "sqlite", "-o", out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(sqlite(dir, out, "SELECT group_concat(qad_row) FROM z").out, "1,2,3\n");

  // The most fields a version-4 file holds: two tables of at most 2000
  // columns, qad_row among them. Enough records that the inserts of so many
  // values a row go several rows to a statement and the rest one by one.
  constexpr size_t kFields = 2047;
  constexpr size_t kRecords = 40;
  std::vector<std::vector<std::string>> records;
  // Record r holds r * 10000 + i in field i, so no value repeats from one record to another: field
  // 2000 of r = 38 is 382000. The first two records are simpler, i and -i. qad_row counts from 1,
  // so it is r + 1.
  for (size_t r = 0; r < kRecords; ++r) {
    std::vector<std::string>& values = records.emplace_back();
    for (size_t i = 1; i <= kFields; ++i)
      values.push_back(r == 0   ? std::to_string(i)
                       : r == 1 ? "-" + std::to_string(i)
                                : std::to_string(r * 10000 + i));
  }
  save_wide_db(dir, "w.qad", kFields, records);
  const std::string wide_out = dir.path("w.sqlite");
  run = run_qad({"export", dir.path("w.qad"), "-f", "sqlite", "-o", wide_out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  // qad_row takes one of the 2000 columns, so field_1999 is the last in w and field_2000 the first
  // in w_2. The query looks at both sides of that border and at both ends.
  EXPECT_EQ(sqlite(dir, wide_out,
                   "SELECT qad_row, field_1, field_1999, field_2000, field_2047 FROM w "
                   "JOIN w_2 USING (qad_row) "
                   "WHERE qad_row <= 2 OR qad_row = 39 ORDER BY qad_row")
                .out,
            "1|1|1999|2000|2047\n2|-1|-1999|-2000|-2047\n39|380001|381999|382000|382047\n");
  // With r = qad_row - 1, field 2 is qad_row * 10000 - 9998 and field 2047 is qad_row * 10000 -
  // 7953. The second record's negative values match neither, which leaves 39 of 40. A row joined
  // to the wrong half would lower the sum.
  EXPECT_EQ(sqlite(dir, wide_out,
                   "SELECT count(*), sum(field_2 = qad_row * 10000 - 9998) FROM w JOIN w_2 "
                   "USING (qad_row) WHERE field_2047 = qad_row * 10000 - 7953")
                .out,
            "39|39\n");  // all but the second record
  // The output names its own tables and the column that joins them, so a reader can put the parts
  // together without knowing the naming rule.
  EXPECT_EQ(sqlite(dir, wide_out,
                   "SELECT group_concat(name || '=' || value) FROM qad_source WHERE name IN "
                   "('table', 'more_columns_table', 'row_column')")
                .out,
            "table=w,more_columns_table=w_2,row_column=qad_row\n");
  // The fields of both tables are listed together, with positions that run on from the first table
  // into the second.
  EXPECT_EQ(sqlite(dir, wide_out, "SELECT count(*), max(position) FROM qad_columns").out,
            "2047|2047\n");
}

TEST(ExportSqlite, IdentifiersAreQuotedWhateverTheyHold) {
  TempDir dir;
  writer::Database db;
  db.fields = {writer::Field::text("a\"b"), writer::Field::text("x); DROP TABLE t; --")};
  db.records = {{"1", "2"}};
  const std::string out = dir.path("q.sqlite");
  // If the name were pasted in without doubling its quote, it would end early and the rest would
  // run as a statement dropping one of the output's own tables.
  const std::string table = "t\"; DROP TABLE qad_columns; --";
  const RunResult run = run_qad(
      {"export", save_db(dir, "q.qad", db), "-f", "sqlite", "--table", table, "-o", out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  // All three tables must be there, the odd name kept letter for letter: neither DROP was run.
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
  // Without -o the export ends with code 1 and a single line on standard error, not with a binary
  // file on standard output.
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
}

TEST(ExportTable, AlignsColumnsAsTheFileSays) {
  TempDir dir;
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::number("N", 0, false)};
  // The first name is two bytes longer than "Z" in the file but grows in UTF-8, where ë takes two
  // bytes; its padding must count characters. The line break becomes one sign, so the second name
  // is 3 + 1 + 5 = 9 wide and sets the column's width.
  db.records = {{"Zo\x89", "5"}, {"two\nlines", "123"}};  // cp437 0x89 is "ë"
  const RunResult run = run_qad({"export", save_db(dir, "t.qad", db), "-f", "table"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  // Numbers are set to the right and texts to the left, while both headers start at the left.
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
  // A bare pipe would start a new cell and a line break would end the row, so they become \| and
  // <br>, in the header too. The colon in ---: sets the number column to the right.
  EXPECT_EQ(run.out, "| A\\|B | N |\n| --- | ---: |\n| x\\|y<br>z | 1 |\n");
}

}  // namespace
}  // namespace qad::tool::testing
