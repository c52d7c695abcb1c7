// What values and names look like in the output: shown or plain values, code
// pages, nulls, and the naming rule for JSON keys and SQL columns.
#include <gtest/gtest.h>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

// One column of the test database: the text stored for it, then what the export prints under
// --values shown and under --values plain.
struct ValueCase {
  Field field;
  const char* stored;
  const char* shown;
  const char* plain;
};

// Settings far from the plain ones: day-month names, 12-hour clock, decimal
// comma, currency symbol (cp437 0x9C, "£") after the amount with a space.
writer::Settings unusual_settings() {
  writer::Settings s;
  s.date_style = 1;
  s.time_style = 1;
  s.decimal_style = 2;
  s.currency_char = 0x9C;
  s.currency_pos = 2;
  s.currency_space = 1;
  // Field::money takes no number of decimals, so the two decimals of money come from here: a
  // stored 7 is shown as 7,00.
  s.money_decimals = 2;
  return s;
}

// The order here is the column order of the single record. Grouping and the decimal sign are both
// commas under these settings, so 1234567.891 at two decimals is shown as 1,234,567,89; the plain
// value drops the grouping and the currency symbol and keeps a point, 1234567.89.
const ValueCase kValueCases[] = {
    {Field::number("Grouped", 2, true), "1234567.891", "1,234,567,89", "1234567.89"},
    {Field::number("NoDecimals", 0, true), "1234567", "1,234,567", "1234567"},
    {Field::number("AsStored", qad::format::kDecimalsAsStored, false), "12.5", "12,5", "12.5"},
    {Field::money("Money", true), "1234.5", "1,234,50 \xC2\xA3", "1234.50"},
    {Field::money("Small", false), "7", "7,00 \xC2\xA3", "7.00"},
    {Field::date("Date"), "1995/03/05", "Mar 5, 1995", "1995-03-05"},
    {Field::time("Time"), "09:05", "9:05 am", "09:05"},
    {Field::time("Evening"), "23:59", "11:59 pm", "23:59"},
};

TEST(Values, ShownFollowTheFilePlainAreUngroupedIsoAnd24Hour) {
  writer::Database db;
  db.settings = unusual_settings();
  std::vector<std::string> record;
  // Fields and stored texts are added in the same loop because a record's values match the fields
  // by position.
  for (const ValueCase& c : kValueCases) {
    db.fields.push_back(c.field);
    record.push_back(c.stored);
  }
  db.records = {record};
  TempDir dir;
  const std::string path = save_db(dir, "v.qad", db);
  for (const char* mode : {"shown", "plain"}) {
    // Shown values hold commas but no tabs, so a TSV line needs no quoting and can be compared as
    // plain joined text.
    const RunResult run =
        run_qad({"export", path, "-f", "tsv", "--no-header", "--values", mode}, dir);
    ASSERT_EQ(run.code, 0) << run.err;
    std::string expected;
    // The tab is left out only while expected is still empty, so the first case must have
    // non-empty texts or its separator would be lost.
    for (const ValueCase& c : kValueCases)
      expected += (expected.empty() ? "" : "\t") + std::string(mode[0] == 's' ? c.shown : c.plain);
    EXPECT_EQ(run.out, expected + "\n") << mode;
  }
}

// JSON Lines can tell null from an empty string, so one record of six empty values shows which
// field kinds give which.
TEST(Values, EmptyNonTextValuesAreNullEmptyTextsAreEmpty) {
  writer::Database db;
  db.fields = {Field::text("T"),         Field::text2("T2"), Field::number("N", 0, false),
               Field::money("M", false), Field::date("D"),   Field::time("Tm")};
  db.records = {{"", "", "", "", "", ""}};
  TempDir dir;
  const RunResult run = run_qad({"export", save_db(dir, "n.qad", db), "-f", "jsonl"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"T\":\"\",\"T2\":\"\",\"N\":null,\"M\":null,\"D\":null,\"Tm\":null}\n");
}

struct EncodingCase {
  const char* encoding;
  const char* stored;
  const char* utf8;
  bool replaced;
};

// Byte 0x81 is tried three ways: cp437 makes it ü, cp1252 does not define it and gives U+FFFD, and
// raw passes it on unchanged, so that expected text is not valid UTF-8.
const EncodingCase kEncodingCases[] = {
    {"cp437", "M\x81ller", "Müller", false},      {"cp437", "\xE1\x9C\xF8", "ß£°", false},
    {"cp850", "\x9B\xD0", "øð", false},           {"cp1252", "\x80 5", "€ 5", false},
    {"cp1252", "a\x81z", "a\xEF\xBF\xBDz", true}, {"latin1", "caf\xE9", "café", false},
    {"raw", "M\x81ller", "M\x81ller", false},
};

TEST(Encoding, StoredBytesBecomeUtf8AndUnknownBytesAreCountedReplacements) {
  TempDir dir;
  for (const EncodingCase& c : kEncodingCases) {
    const std::string path = save_db(dir, "e.qad", one_text_field({c.stored}));
    const RunResult run = run_qad({"export", path, "--no-header", "--encoding", c.encoding}, dir);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.utf8) + "\n") << c.encoding;
    // The message is looked for with a count of 1, so a case marked as replaced must hold exactly
    // one undefined byte.
    EXPECT_EQ(run.err.find("1 bytes not defined") != std::string::npos, c.replaced)
        << c.encoding << ": " << run.err;
  }
}

// Texts are tested for bytes above 0x7F several bytes at a time: one such
// byte is found at any position of a text of any length.
TEST(Encoding, AByteAbove0x7FIsFoundAnywhereInAText) {
  TempDir dir;
  std::vector<std::string> values;
  std::string expected;
  // Lengths 1 to 17 with every position give 1 + 2 + ... + 17 = 153 records; 17 is one past 16, so
  // the byte also falls just after a full block of 8 or 16.
  for (size_t length = 1; length <= 17; ++length)
    for (size_t at = 0; at < length; ++at) {
      std::string value(length, 'a');
      value[at] = '\x82';  // e acute in cp437
      values.push_back(value);
      // The stored copy is already in values, so value can be changed in place here: one byte
      // becomes the two of é in UTF-8.
      expected += value.replace(at, 1, "\xC3\xA9") + "\n";
    }
  const std::string path = save_db(dir, "e.qad", one_text_field(values));
  const RunResult run = run_qad({"export", path, "--no-header"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

// The database itself is sound, so exit code 1 can come only from the encoding name.
TEST(Encoding, UnknownCodePageIsAUsageError) {
  TempDir dir;
  const RunResult run = run_qad(
      {"export", save_db(dir, "e.qad", one_text_field({"x"})), "--encoding", "ebcdic"}, dir);
  EXPECT_EQ(run.code, 1);
}

// Stored names, the CSV header, and the keys JSON and SQLite use.
TEST(FieldNames, CsvKeepsThemJsonAndSqliteMakeThemUnique) {
  writer::Database db;
  // The fifth name is split into two literals because the e after \xE1 is a hex digit and would be
  // read as part of the escape.
  for (const char* name : {"Name", "name", "", "Name_2",
                           " Stra\xE1"
                           "e ",
                           "a\tb"})
    db.fields.push_back(Field::text(name));
  db.records = {{"1", "2", "3", "4", "5", "6"}};
  TempDir dir;
  const std::string path = save_db(dir, "n.qad", db);

  const RunResult csv = run_qad({"export", path}, dir);
  ASSERT_EQ(csv.code, 0) << csv.err;
  // The header keeps the repeated name, the empty one, the outer spaces and the tab exactly as
  // stored.
  EXPECT_EQ(lines_of(csv.out).at(0), "Name,name,,Name_2, Straße ,a\tb");

  const RunResult json = run_qad({"export", path, "-f", "jsonl"}, dir);
  // Names clash regardless of case: name after Name becomes name_2, so the stored Name_2 then
  // clashes with that and becomes Name_2_2. An empty name takes its position, outer spaces go, and
  // a tab becomes an underscore.
  EXPECT_EQ(
      json.out,
      "{\"Name\":\"1\",\"name_2\":\"2\",\"field_3\":\"3\",\"Name_2_2\":\"4\",\"Straße\":\"5\","
      "\"a_b\":\"6\"}\n");

  const std::string out = dir.path("n.sqlite");
  ASSERT_EQ(run_qad({"export", path, "-f", "sqlite", "-o", out}, dir).code, 0);
  EXPECT_EQ(
      run_shell("sqlite3 " + shell_quoted(out) + " 'SELECT name FROM pragma_table_info(\"n\")'",
                dir)
          .out,
      "Name\nname_2\nfield_3\nName_2_2\nStraße\na_b\n");
}

TEST(FieldNames, UnnamedVersion3FieldsGetTheirPosition) {
  writer::Database db;
  db.version = 3;
  // The unnamed field still has its value in each record, and its key counts positions from 1,
  // hence field_2 and not the text given to the builder.
  db.fields = {Field::text("First"), Field::text("ignored").unnamed(), Field::text("Third")};
  db.records = {{"a", "b", "c"}};
  TempDir dir;
  const RunResult run = run_qad({"export", save_db(dir, "u.qad", db), "-f", "jsonl"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"First\":\"a\",\"field_2\":\"b\",\"Third\":\"c\"}\n");
}

}  // namespace
}  // namespace qad::tool::testing
