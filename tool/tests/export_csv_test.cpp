// CSV and TSV bytes as qad writes them.
#include <gtest/gtest.h>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

struct QuotingCase {
  const char* stored;
  const char* field;  // as the CSV line holds it
};

const QuotingCase kQuotingCases[] = {
    {"plain", "plain"},
    {"a,b", "\"a,b\""},
    {"say \"hi\"", "\"say \"\"hi\"\"\""},
    {"two\nlines", "\"two\nlines\""},
    {"carriage\rreturn", "\"carriage\rreturn\""},
    {"", ""},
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

// Fields are tested for the marks several bytes at a time: a mark at any
// position is found, and bytes next to a mark's value (such as "+" and "-"
// around ",") are not taken for it.
TEST(ExportCsv, AMarkAnywhereInALongFieldQuotesIt) {
  TempDir dir;
  std::vector<std::string> values;
  std::vector<std::string> expected = {"Text"};
  for (const char mark : {',', '"', '\r', '\n'})
    for (size_t at = 0; at < 17; ++at) {
      std::string value(17, '+');
      value[at] = mark;
      values.push_back(value);
      std::string quoted = value;
      if (mark == '"') quoted.insert(at, 1, '"');
      expected.push_back("\"" + quoted + "\"");
    }
  for (const std::string& near : {std::string(17, '+'), std::string(17, '-'), std::string(17, '!'),
                                  std::string(9, '\x0B') + std::string(8, '\x0C')}) {
    values.push_back(near);
    expected.push_back(near);
  }
  const std::string db = save_db(dir, "q.qad", one_text_field(values));
  const RunResult run = run_qad({"export", db, "--encoding", "raw"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  std::string want;
  for (const std::string& line : expected) want += line + "\n";
  EXPECT_EQ(run.out, want);
}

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
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"w.csv", "w.qad"}));
}

TEST(ExportCsv, VerboseSaysRowsAndRecords) {
  TempDir dir;
  const std::string db = save_db(dir, "v.qad", one_text_field({"a", "b", "c"}));
  const RunResult run = run_qad({"export", db, "-o", dir.path("v.csv"), "--verbose"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("3 rows written, 3 records in the file"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qad::tool::testing
