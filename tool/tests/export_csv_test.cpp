// CSV and TSV bytes as qad writes them.
#include <gtest/gtest.h>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

// Saves small databases, runs qad export on them and compares the bytes it writes with text
// spelled out in the tests. Each test makes its own TempDir, so no state passes from one to
// another. The expected bytes are literals, come from csv_field and tsv_field, which render a
// value byte by byte, or, for records of one empty field, are row counts printed by Python's csv
// module and pandas.
struct QuotingCase {
  const char* stored;
  const char* field;  // as the CSV line holds it
};

// The cases become the records of one database, in this order. A carriage return or a line feed
// forces quotes even alone, while spaces at the ends do not.
const QuotingCase kQuotingCases[] = {
    {"plain", "plain"},
    {"a,b", "\"a,b\""},
    {"say \"hi\"", "\"say \"\"hi\"\"\""},
    {"two\nlines", "\"two\nlines\""},
    {"carriage\rreturn", "\"carriage\rreturn\""},
    {"", "\"\""},  // the only field: a blank line would be passed over
    {" spaced ", " spaced "},
};

TEST(ExportCsv, QuotesDelimiterQuoteAndLineBreaksByRfc4180) {
  TempDir dir;
  std::vector<std::string> values;
  std::string expected = "Text\n";
  for (const QuotingCase& c : kQuotingCases) {
    values.push_back(c.stored);
    expected += std::string(c.field) + "\n";
  }
  const std::string db = save_db(dir, "q.qad", one_text_field(values));
  const RunResult run = run_qad({"export", db}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
}

// Readers pass blank lines over (pandas by default, and Python's csv gives
// a row of no field): a record whose one field is empty is written "", with
// or without a header, so that every record stays a row.
TEST(ExportCsv, EveryRecordOfOneFieldIsARowInItsReaders) {
  TempDir dir;
  const std::string db = save_db(dir, "one.qad", one_text_field({"a", "", "", "b", ""}));
  // Prints the rows the csv module finds, whether each has exactly one field, and the rows pandas
  // finds. With header=None pandas counts the header line as a row too, so both counts must agree.
  constexpr char kRead[] = R"PY(
import csv, sys, pandas
rows = list(csv.reader(open(sys.argv[1], newline='')))
print(len(rows), all(len(r) == 1 for r in rows),
      len(pandas.read_csv(sys.argv[1], header=None, keep_default_na=False)))
)PY";
  write_file(dir.path("read.py"), kRead);
  for (const bool header : {true, false}) {
    std::vector<std::string> args = {"export", db, "-o", "one.csv"};
    if (!header) args.push_back("--no-header");
    ASSERT_EQ(run_qad(args, dir).code, 0) << header;
    // Five records, three of them empty, give 5 rows, and the header makes 6. A blank line written
    // for an empty record would lower the pandas count.
    const std::string rows = header ? "6" : "5";
    EXPECT_EQ(run_shell("/usr/bin/python3 read.py one.csv", dir).out, rows + " True " + rows + "\n")
        << header;
  }
}

// Values are tested for the bytes to quote or escape several bytes at a time
// (see marked_values): the output is checked against a byte-by-byte rendering.
std::string csv_field(const std::string& value) {
  // An empty value comes back bare here, while the export writes "" for a lone empty field, so
  // this rendering fits only values that are not empty.
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The backslash is doubled so that a stored backslash followed by n cannot be taken for an escaped
// line feed.
std::string tsv_field(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\t')
      escaped += "\\t";
    else if (c == '\n')
      escaped += "\\n";
    else if (c == '\r')
      escaped += "\\r";
    else if (c == '\\')
      escaped += "\\\\";
    else
      escaped += c;
  }
  return escaped;
}

TEST(ExportCsv, AMarkAnywhereInALongValueIsQuotedOrEscaped) {
  struct Case {
    const char* format;
    std::string_view marks;
    std::string (*field)(const std::string&);
  };
  for (const Case c : {Case{"csv", ",\"\r\n", csv_field}, Case{"tsv", "\t\n\r\\", tsv_field}}) {
    TempDir dir;
    const std::vector<std::string> values = marked_values(c.marks);
    std::string expected;
    for (const std::string& value : values) expected += c.field(value) + "\n";
    const std::string db = save_db(dir, "q.qad", one_text_field(values));
    // Without a header the output is the values alone, and the raw encoding passes their bytes on
    // unconverted, so the expected text can be built from the stored bytes.
    const RunResult run =
        run_qad({"export", db, "-f", c.format, "--no-header", "--encoding", "raw"}, dir);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, expected) << c.format;
  }
}

// The mark stands once, before the header. CRLF ends the header line as well as the records, and
// the quoting stays as it is without the option.
TEST(ExportCsv, ExcelAddsByteOrderMarkAndCrlf) {
  TempDir dir;
  const std::string db = save_db(dir, "q.qad", one_text_field({"a,b", "c"}));
  const RunResult run = run_qad({"export", db, "--excel"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "\xEF\xBB\xBFText\r\n\"a,b\"\r\nc\r\n");
}

struct OptionCase {
  std::vector<std::string> options;
  const char* expected;
};

TEST(ExportCsv, HeaderDelimiterAndNullOptions) {
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::number("Count", 0, false)};
  db.records = {{"a;b", "7"}, {"c", ""}};
  // "a;b" is quoted only when the semicolon is the delimiter. The empty Count of the second record
  // is written as nothing unless --null gives a text for it.
  const OptionCase cases[] = {
      {{}, "Name,Count\na;b,7\nc,\n"},
      {{"--no-header"}, "a;b,7\nc,\n"},
      {{"--delimiter", ";"}, "Name;Count\n\"a;b\";7\nc;\n"},
      {{"--delimiter", "tab"}, "Name\tCount\na;b\t7\nc\t\n"},
      {{"--null", "NULL"}, "Name,Count\na;b,7\nc,NULL\n"},
  };
  TempDir dir;
  const std::string path = save_db(dir, "o.qad", db);
  for (const OptionCase& c : cases) {
    std::vector<std::string> args = {"export", path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = run_qad(args, dir);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, c.expected) << ::testing::PrintToString(c.options);
  }
}

TEST(ExportTsv, EscapesTabsNewlinesAndBackslashes) {
  TempDir dir;
  const std::string db = save_db(dir, "t.qad", one_text_field({"a\tb", "c\nd", "e\\f", "g"}));
  const RunResult run = run_qad({"export", db, "-f", "tsv"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Text\na\\tb\nc\\nd\ne\\\\f\ng\n");
}

TEST(ExportCsv, LongTextsArriveWhole) {
  TempDir dir;
  // The value is 300 + 1 + 300 = 601 characters long, and its one comma puts quotes around the
  // whole of it.
  const std::string long_text(300, 'x');
  const std::string db = save_db(dir, "l.qad", one_text_field({long_text + "," + long_text}));
  const RunResult run = run_qad({"export", db, "--no-header"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "\"" + long_text + "," + long_text + "\"\n");
}

TEST(ExportCsv, OutputFileIsWrittenWholeWithNothingLeftBeside) {
  TempDir dir;
  const std::string db = save_db(dir, "w.qad", one_text_field({"v"}));
  const RunResult run = run_qad({"export", db, "-o", dir.path("w.csv")}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(dir.path("w.csv")), "Text\nv\n");
  // The whole directory is compared, so a temporary file left beside the output would show as a
  // third entry.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"w.csv", "w.qad"}));
}

TEST(ExportCsv, VerboseSaysRowsAndRecords) {
  TempDir dir;
  const std::string db = save_db(dir, "v.qad", one_text_field({"a", "b", "c"}));
  const RunResult run = run_qad({"export", db, "-o", dir.path("v.csv"), "--verbose"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  // The header line is not counted as a row, so both numbers are 3.
  EXPECT_NE(run.err.find("3 rows written, 3 records in the file"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qad::tool::testing
