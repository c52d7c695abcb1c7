// qadwrite's options and its two subcommands, run without a process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include "csv_command.h"
#include "generate_command.h"
#include "model_reader.h"
#include "qad_format.h"
#include "record_generator.h"

namespace qad::writer::cli {
namespace {

// Tests run in parallel processes, and other checkouts' tests beside them:
// each test of each process gets file names of its own.
std::string temp_path(const std::string& name) {
  // current_test_info() is null outside a running test, so this helper works only when called from
  // a test body. Within one test the same name gives the same path, so repeated helper calls there
  // reuse one file.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + "qadwrite_" + std::to_string(getpid()) + "_" +
         test->test_suite_name() + "_" + test->name() + "_" + name;
}

// The unnamed stream closes at the end of its statement, so the text is written out before the
// path is returned. Binary mode keeps line ends such as "\r\n" exactly as given.
std::string make_file(const std::string& name, const std::string& text) {
  const std::string path = temp_path(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A file that cannot be opened gives an empty vector. Stream-buffer iterators take raw bytes and
// skip no whitespace.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The options of both subcommands, as qadwrite's main() wires them.
struct Parsed {
  CsvOptions csv;
  GenerateOptions generate;
  bool is_csv = false;
};

// Both subcommands are registered before the parse, since the parse is what fills their options. A
// refused line leaves as a CLI::ParseError. The app owns the subcommand, so csv->parsed() has to
// be asked before app goes out of scope.
Parsed parse(const std::string& command_line) {
  CLI::App app;
  app.require_subcommand(1);
  Parsed parsed;
  CLI::App* csv = setup_csv(app, parsed.csv);
  setup_generate(app, parsed.generate);
  // The false says that the line starts with the first argument, not with a program name.
  app.parse(command_line, false);
  parsed.is_csv = csv->parsed();
  return parsed;
}

TEST(Options, SettingsBecomeTheHeader) {
  const Parsed parsed = parse(
      "generate 5 -o out.qad --version 3 --date-style 17 --time-style 1 --decimal-style 2 "
      "--currency E --currency-pos 2 --currency-space 1 --money-decimals 0 "
      "--names-block-capacity 9");
  EXPECT_FALSE(parsed.is_csv);
  EXPECT_EQ(parsed.generate.records, 5u);
  // header_database gives a Database with the version and settings but no fields, which the last
  // check of this test relies on.
  const Database db = header_database(parsed.generate.header);
  EXPECT_EQ(db.version, 3);
  EXPECT_EQ(db.names_v3_block_capacity, 9u);
  EXPECT_EQ(db.settings.date_style, 17);
  EXPECT_EQ(db.settings.time_style, 1);
  EXPECT_EQ(db.settings.decimal_style, 2);
  EXPECT_EQ(db.settings.currency_char, 'E');
  EXPECT_EQ(db.settings.currency_pos, 2);
  EXPECT_EQ(db.settings.currency_space, 1);
  EXPECT_EQ(db.settings.money_decimals, 0);
  EXPECT_TRUE(db.fields.empty());
}

TEST(Options, ImpossibleCommandLinesAreRefused) {
  // One existing file serves as both schema and data here, because the parse looks at whether the
  // files exist and not at what they hold.
  const std::string schema = make_file("opt_schema.txt", "A,text\n");
  // Each line breaks a single rule, so a refusal cannot come from a second mistake. For example,
  // --seed belongs to generate and is refused under csv, and 256 is one more than a byte can hold.
  const std::string bad[] = {
      "-o x.qad",
      "csv " + schema + " -o x.qad",
      "generate 1",
      "generate -o x.qad",
      "generate 1 --schema " + schema + " -o x.qad",
      "csv --seed 3 " + schema + " " + schema + " -o x.qad",
      "generate 1 -o x.qad --version 5",
      "generate 1 -o x.qad --currency EUR",
      "generate 1 -o x.qad --money-decimals 255",
      "generate 1 -o x.qad --date-style 256",
      "csv " + temp_path("missing.txt") + " " + schema + " -o x.qad",
  };
  for (const std::string& line : bad) EXPECT_THROW(parse(line), CLI::ParseError) << line;
  // The counterpart of the csv lines above: with two existing files and an output the same form is
  // accepted, so those refusals are not caused by the file or the -o.
  EXPECT_TRUE(parse("csv " + schema + " " + schema + " -o x.qad").is_csv);
}

struct CsvRun {
  int status;
  std::string err;
  std::string output;
};

// Runs csv on texts instead of files. The status is returned unchecked, so that tests of failures
// can use this as well as tests of success.
CsvRun run_csv_with(const std::string& schema, const std::string& csv, const std::string& extra) {
  const std::string out = temp_path("out.qad");
  // Calls in one test share this path. Without the removal, output of an earlier run could be
  // taken for output of this one.
  std::remove(out.c_str());
  const Parsed parsed = parse("csv " + make_file("schema.txt", schema) + " " +
                              make_file("data.csv", csv) + " -o " + out + " " + extra);
  std::ostringstream err;
  const int status = run_csv(parsed.csv, err);
  return {status, err.str(), out};
}

// The names read back come from the schema: the data's header row says "Price" and the file holds
// "Price, net". The data also covers doubled quotes, a line end inside quotes and empty values.
TEST(RunCsv, RowsBecomeRecordsOfStoredValues) {
  const std::string schema = "Name,text\n\"Price, net\",money,grouped\nBorn,date,noname\n";
  const std::string csv =
      "Name,Price,Born\r\n\"Smith, \"\"J\"\"\",1234.50,1995/03/05\r\n\"two\nlines\",,\r\n";
  for (const char* version : {"3", "4"}) {
    const CsvRun run = run_csv_with(schema, csv,
                                    std::string("--header --currency E --names-block-capacity 1 "
                                                "--version ") +
                                        version);
    ASSERT_EQ(run.status, 0) << run.err;
    const model::ReadBack back = model::read_back(file_bytes(run.output));
    ASSERT_TRUE(back.db.ok) << version;
    EXPECT_EQ(back.db.is_v4, version[0] == '4');
    EXPECT_EQ(back.db.settings.currency_char, 'E');
    // The version-3 reader gives an empty name for a field marked noname, while the version-4
    // reader takes names from its offset table without looking at the mark.
    const std::string born = back.db.is_v4 ? "Born" : "";
    EXPECT_EQ(back.names, (std::vector<std::string>{"Name", "Price, net", born}));
    EXPECT_EQ(back.records,
              (std::vector<std::vector<std::string>>{{"Smith, \"J\"", "1234.50", "1995/03/05"},
                                                     {"two\nlines", "", ""}}));
  }
}

// Without --header the first row is data, so "A" comes back as a record even though it equals the
// column's name.
TEST(RunCsv, HeaderRowIsARecordUnlessFlagged) {
  const CsvRun run = run_csv_with("A,text\n", "A\nx\n", "");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(model::read_back(file_bytes(run.output)).records,
            (std::vector<std::vector<std::string>>{{"A"}, {"x"}}));
}

TEST(RunCsv, ProblemsAreReportedAndLeaveNoFile) {
  struct Case {
    std::string schema;
    std::string csv;
    std::string message;
  };
  // The first two messages count lines of the data, the third counts lines of the schema. In the
  // last case the value is 40000 bytes long, while the reader takes a block length as a signed
  // 16-bit number, 32767 at most.
  const Case cases[] = {
      {"A,text\nB,text\n", "a,b\nc\n", "line 2: 1 values, the schema has 2 fields"},
      {"A,text\n", "\"open\n", "line 1: a quoted field is not closed"},
      {"A,bogus\n", "x\n", "line 1: unknown kind \"bogus\""},
      {"A,text\n", std::string(40000, 'x') + "\n", "more than a header can say"},
  };
  for (const Case& c : cases) {
    const CsvRun run = run_csv_with(c.schema, c.csv, "");
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // run_csv_with removed the path beforehand, so a file found here was left behind by the failed
    // run.
    EXPECT_FALSE(std::ifstream(run.output).good()) << c.message;
  }
}

// The arguments follow the output option, so they begin with the record count, as in "50 --seed
// 7". The status check does not stop the test: after a failure the bytes are still read and
// returned.
std::vector<uint8_t> generate(const std::string& args) {
  const std::string out = temp_path("generated.qad");
  std::ostringstream err;
  EXPECT_EQ(run_generate(parse("generate -o " + out + " " + args).generate, err), 0) << err.str();
  return file_bytes(out);
}

// Both calls write to the same path, but each returns its own copy of the bytes before the next
// one runs. The second check would catch a seed that is ignored.
TEST(RunGenerate, SameSeedSameFile) {
  EXPECT_EQ(generate("50 --seed 7"), generate("50 --seed 7"));
  EXPECT_NE(generate("50 --seed 7"), generate("50 --seed 8"));
}

// An empty value passes, so callers that need at least one character check for that themselves.
bool only(const std::string& value, std::string_view allowed) {
  return value.find_first_not_of(allowed) == std::string::npos;
}

constexpr std::string_view kDigits = "0123456789";

// Digits without a leading zero, then "." and decimals within the bounds when there are any.
bool plain_number(const std::string& value, size_t min_decimals, size_t max_decimals) {
  // Without a "." the mark is npos and substr takes the whole value. For "12.50" the mark is 2 and
  // the decimals are 5 - 2 - 1 = 2. "7." fails for having no decimals after the mark, and "0.5"
  // fails for its leading zero.
  const size_t mark = value.find('.');
  const std::string whole = value.substr(0, mark);
  const size_t decimals = mark == std::string::npos ? 0 : value.size() - mark - 1;
  if (mark == std::string::npos && min_decimals > 0) return false;
  if (mark != std::string::npos && (decimals == 0 || !only(value.substr(mark + 1), kDigits)))
    return false;
  return !whole.empty() && whole[0] != '0' && only(whole, kDigits) && decimals >= min_decimals &&
         decimals <= max_decimals;
}

// Gives -1 when the part holds anything but digits, which lies below every lower bound that the
// date and time checks use. The value must be longer than `at`.
int number_at(const std::string& value, size_t at, size_t width) {
  const std::string part = value.substr(at, width);
  return only(part, kDigits) ? std::stoi(part) : -1;
}

// Text shapes accept an empty value and number shapes refuse it, so the tests skip empty values
// before asking. Byte 0xFF is allowed in long texts only.
bool has_stored_form(const std::string& value, Shape shape) {
  switch (shape) {
    case Shape::kShortText:
    case Shape::kCode: return only(value, "abcdefghijklmnopqrstuvwxyz ");
    case Shape::kLongText: return only(value, "abcdefghijklmnopqrstuvwxyz \xFF");
    case Shape::kCount: return plain_number(value, 0, 0);
    case Shape::kDecimal: return plain_number(value, 0, 4);
    case Shape::kAmount: return plain_number(value, 2, 2);
    case Shape::kDate: {
      const int year = number_at(value, 0, 4), month = number_at(value, 5, 2);
      const int day = number_at(value, 8, 2);
      // Size and separators are fixed, as in "1995/03/05". The day is checked against 31 whatever
      // the month, so "1995/02/31" would pass too.
      return value.size() == 10 && value[4] == '/' && value[7] == '/' && year >= 1900 &&
             year <= 2030 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
    }
    case Shape::kTime: {
      const int hour = number_at(value, 0, 2), minute = number_at(value, 3, 2);
      return value.size() == 5 && value[2] == ':' && hour >= 0 && hour < 24 && minute >= 0 &&
             minute < 60;
    }
  }
  return false;
}

TEST(RunGenerate, RecordsHaveTheStoredFormsOfTheirKinds) {
  const model::ReadBack back = model::read_back(generate("300 --seed 3 --fields 20 --version 3"));
  ASSERT_TRUE(back.db.ok);
  ASSERT_EQ(back.db.field_count, 20);
  ASSERT_EQ(back.records.size(), 300u);
  const std::vector<Column> columns = generated_columns(20);
  EXPECT_EQ(back.names[9], columns[9].field.name);
  // The two counters show that the data really held empty values and values over 128 bytes.
  // Without them the loop could pass on data that exercises neither.
  size_t empty = 0, over_one_chunk = 0;
  for (const auto& record : back.records) {
    for (size_t i = 0; i < record.size(); ++i) {
      if (record[i].empty()) {
        ++empty;
        continue;
      }
      EXPECT_TRUE(has_stored_form(record[i], columns[i].shape)) << i << ": " << record[i];
      if (record[i].size() > 128) ++over_one_chunk;
    }
  }
  EXPECT_GT(empty, 0u);
  EXPECT_GT(over_one_chunk, 0u);
}

// Texts are shortened, the long ones first, so that a record of many fields
// fits one record block; the values keep their stored forms.
TEST(RunGenerate, RecordsOfManyFieldsFitTheirBlocks) {
  // With 1024 fields the model reader has to refill its table of 200 lengths five times per
  // record, after fields 200, 400, 600, 800 and 1000.
  constexpr size_t kFields = 1024;
  const model::ReadBack back = model::read_back(generate("30 --seed 5 --fields 1024"));
  ASSERT_TRUE(back.db.ok);
  ASSERT_EQ(back.db.field_count, static_cast<int>(kFields));
  ASSERT_EQ(back.records.size(), 30u);
  const std::vector<Column> columns = generated_columns(kFields);
  // Counts short texts that are not empty, so that fitting the block by blanking all of them would
  // fail the test.
  size_t names = 0;
  for (const auto& record : back.records) {
    // Only value bytes are summed, since record_value_capacity is the room for values given the
    // number of fields.
    size_t bytes = 0;
    for (size_t i = 0; i < record.size(); ++i) {
      bytes += record[i].size();
      if (!record[i].empty()) {
        EXPECT_TRUE(has_stored_form(record[i], columns[i].shape)) << i;
      }
      if (columns[i].shape == Shape::kShortText && !record[i].empty()) ++names;
    }
    EXPECT_LE(bytes, record_value_capacity(kFields));
  }
  EXPECT_GT(names, 0u);
}

}  // namespace
}  // namespace qad::writer::cli
