// What a person gets from a command line that is wrong: one line starting
// "qad:", naming the option or command and what to do, exit code 1; and
// help by name.
#include <gtest/gtest.h>

#include <filesystem>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

// The code each row of kUsageCases must end with, so a failure that exits with another code cannot
// go in that table. A failed write is such a case: FullDevice below expects 3.
constexpr int kExitUsage = 1;

// One wrong command line and the answer it must get. Rows are filled by position, so the order of
// the members matters. `name` becomes part of the gtest test name: letters, digits and underscores
// only, and no two rows alike.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;  // "DB" stands for a good database
  // "DB" is replaced here too, by the same path as in args, because messages repeat the file as it
  // was given.
  const char* line;               // the whole line on stderr, without "qad: "
};

// Adding a row adds a test. The lists of commands, formats, encodings and directives are written
// out in full and compared exactly, so a new format, for example, means editing both UnknownFormat
// and FormatByNumber. The letters "DB" are replaced wherever they stand in args or line, so a row
// cannot use them for anything else.
const UsageCase kUsageCases[] = {
    {"UnknownCommand", {"exprot", "DB"}, "unknown command 'exprot' (did you mean 'export'?)"},
    {"FarFromAnyCommand",
     {"frobnicate"},
     "unknown command 'frobnicate' (commands: export, info, find, batch, schema, doctor, recover)"},
    {"HelpOfAnUnknownCommand", {"help", "inof"}, "unknown command 'inof' (did you mean 'info'?)"},
    {"NoCommand",
     {},
     "a command is needed: export, info, find, batch, schema, doctor, recover (see 'qad help')"},
    {"UnknownFormat",
     {"export", "DB", "-f", "xslx"},
     "export: --format: unknown format 'xslx'; formats: csv, tsv, jsonl, json, sqlite, sql, "
     "markdown, table, xlsx, html; see 'qad help export'"},
    {"FormatByNumber",
     {"export", "DB", "-f", "4"},
     "export: --format: unknown format '4'; formats: csv, tsv, jsonl, json, sqlite, sql, markdown, "
     "table, xlsx, html; see 'qad help export'"},
    {"UnknownEncoding",
     {"info", "DB", "--encoding", "utf9"},
     "info: --encoding: unknown encoding 'utf9'; encodings: cp437, cp850, cp852, cp858, cp860, "
     "cp863, cp865, cp866, cp1250, cp1251, cp1252, latin1, raw, auto; see 'qad help info'"},
    {"UnknownValueMode",
     {"export", "DB", "--values", "typed"},
     "export: --values: unknown value mode 'typed'; value modes: shown, plain; see 'qad help "
     "export'"},
    {"JobsNotANumber",
     {"export", "DB", "-j", "abc"},
     "export: --jobs: wants a number of jobs from 1 to 1024, not 'abc'; see 'qad help export'"},
    {"LimitNotANumber",
     {"export", "DB", "--limit", "-3"},
     "export: --limit: wants a number of rows from 0 to 999999999999999999, not '-3'; see 'qad "
     "help export'"},
    {"DelimiterForJson",
     {"export", "DB", "-f", "json", "-d", ";"},
     "--delimiter does nothing for -f json; it applies to csv: leave it out"},
    {"ExcelForSqlite",
     {"export", "DB", "-f", "sqlite", "--excel", "-o", "x.sqlite"},
     "--excel does nothing for -f sqlite; it applies to csv: leave it out"},
    {"TableForCsv",
     {"export", "DB", "--table", "t"},
     "--table does nothing for -f csv; it applies to sqlite, sql: leave it out"},
    {"NullForBatchJson",
     {"batch", "DB", "-o", "out", "-f", "json", "--null", "-"},
     "--null does nothing for -f json; it applies to csv, tsv, markdown, table: leave it out"},
    {"DateFormatOfShownValues",
     {"export", "DB", "--date-format", "%d.%m.%Y"},
     "--date-format and --time-format lay out plain values: add --values plain"},
    {"OptionsAfterEndOfOptions",
     {"export", "--", "DB", "-o", "x"},
     "export: every argument after '--' is a file name, and export was given more than it takes: "
     "put the options before '--' (qad export -o OUT -- FILE)"},
    {"MissingFile", {"export"}, "export: FILE is required; see 'qad help export'"},
    {"MistypedOption",
     {"export", "DB", "--colums", "1"},
     "export: unknown option '--colums' (did you mean '--columns'?); see 'qad help export'"},
    {"UnknownOption",
     {"info", "DB", "--frobnicate"},
     "info: unknown option '--frobnicate'; see 'qad help info'"},
    {"UnknownColumn",
     {"export", "DB", "--columns", "Name,Nmae"},
     "--columns: DB has no field 'Nmae'; its fields: Name, Phone, Age"},
    {"ColumnPastTheLast",
     {"export", "DB", "--columns", "4"},
     "--columns: DB has fields 1 to 3, not 4"},
    {"MistypedOptionOfQad",
     {"--verison"},
     "unknown option '--verison' (did you mean '--version'?); see 'qad help'"},
    {"OptionQadDoesNotTake",
     {"-x", "export"},
     "unknown option '-x' (qad takes --help and --version before a command); see 'qad help'"},
    {"CommandInCapitals", {"EXPORT", "DB"}, "unknown command 'EXPORT' (did you mean 'export'?)"},
    {"UnknownDateDirective",
     {"export", "DB", "--values", "plain", "--date-format", "%d.%Q"},
     "export: --date-format: unknown directive '%Q'; it takes %Y %m %d %y %b %B %a %A %j %e %%; "
     "see 'qad help export'"},
    {"DateDirectiveInATimeLayout",
     {"export", "DB", "--values", "plain", "--time-format", "%H:%Y"},
     "export: --time-format: unknown directive '%Y'; it takes %H %M %I %l %p %P %%; see 'qad "
     "help export'"},
    {"LonePercentAtTheEnd",
     {"export", "DB", "--values", "plain", "--date-format", "%d%"},
     "export: --date-format: ends in a lone '%' (write %% for a percent sign); see 'qad help "
     "export'"},
    {"ExtensionOfAnotherFormat",
     {"export", "DB", "-f", "csv", "-o", "out.XLSX"},
     "-o out.XLSX: its name says xlsx, but -f csv was given: give -f xlsx, or an output name "
     "ending in .csv"},
    {"JsonAndNul",
     {"find", ".", "--json", "-0"},
     "--json and -0 are two ways to print: give one of them"},
};

// Works on its own copy of the text and returns it unchanged if "DB" does not occur. With db
// "/t/DB1/p.qad" (12 characters) and the text "--columns: DB has", the match is at 11 and the next
// search starts at 23. Searching again from 11 would find the "DB" inside the path and never end.
std::string with_db(std::string text, const std::string& db) {
  // Searched on past each replacement: the path itself may hold "DB".
  for (size_t at = 0; (at = text.find("DB", at)) != std::string::npos; at += db.size())
    text.replace(at, 2, db);
  return text;
}

// Holds no state; it only ties the row type to the TEST_P below. Each row runs as a separate test
// with its own directory and database.
class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// Builds a good database, puts its path into the row, runs qad and compares everything it left
// behind: exit code, stderr, stdout and files. Because the database is good, the only thing to
// complain about is the command line.
TEST_P(UsageErrors, OneLineNamingWhatIsWrongAndExitCodeOne) {
  const UsageCase& c = GetParam();
  TempDir dir;
  writer::Database db;
  // Rows depend on these fields: UnknownColumn expects the names "Name, Phone, Age" in this order,
  // and ColumnPastTheLast expects "fields 1 to 3". Change them together.
  db.fields = {writer::Field::text("Name"), writer::Field::text("Phone"),
               writer::Field::number("Age", 0, false)};
  db.records = {{"Ann", "1", "30"}};
  const std::string path = save_db(dir, "p.qad", db);
  std::vector<std::string> args;
  // Each argument is replaced separately and stays one argument, whatever the path contains.
  // NoCommand has no args, so qad runs with none.
  for (const std::string& arg : c.args) args.push_back(with_db(arg, path));
  const RunResult run = run_qad(args, dir);
  EXPECT_EQ(run.code, kExitUsage) << run.err;
  // Equality, not a search: a second line, or help text printed after the message, fails the test.
  EXPECT_EQ(run.err, "qad: " + with_db(c.line, path) + "\n");
  EXPECT_EQ(run.out, "");
  // A refused command must not leave an output behind. ExcelForSqlite, for instance, names
  // x.sqlite, which must not have been created.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.qad"});
}

// The last argument names each test after its row instead of its index, so a failure reads as
// Cases/UsageErrors.OneLineNamingWhatIsWrongAndExitCodeOne/MissingFile.
INSTANTIATE_TEST_SUITE_P(Cases, UsageErrors, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Help, ByCommandNameListsChoicesByName) {
  TempDir dir;
  const RunResult all = run_qad({"help"}, dir);
  EXPECT_EQ(all.code, 0);
  // The spaces around the name look for it as an entry of the command list, not as part of a
  // longer word.
  for (const char* command : {"export", "info", "find", "batch", "schema"})
    EXPECT_NE(all.out.find(std::string("  ") + command + " "), std::string::npos) << command;

  // Both ways of asking for help must print the same text, byte for byte.
  const RunResult export_help = run_qad({"help", "export"}, dir);
  EXPECT_EQ(export_help.code, 0);
  EXPECT_EQ(export_help.out, run_qad({"export", "--help"}, dir).out);
  EXPECT_NE(export_help.out.find(
                "csv, tsv, jsonl, json, sqlite, sql, markdown, table, xlsx, html (default: "
                "csv)"),
            std::string::npos)
      << export_help.out;
  // CLI11's own rendering of choices shows the numbers the enums are stored as.
  EXPECT_EQ(export_help.out.find("->"), std::string::npos) << export_help.out;
}

// help of help; the exit codes under each command that converts; --excel
// names what it guards against.
TEST(Help, OfHelpAndWhatTheConvertingCommandsSay) {
  TempDir dir;
  const RunResult help = run_qad({"help", "help"}, dir);
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_NE(help.out.find("qad help [OPTIONS] [COMMAND]"), std::string::npos) << help.out;
  for (const char* command : {"export", "batch", "recover"}) {
    const RunResult run = run_qad({"help", command}, dir);
    EXPECT_NE(run.out.find("Exit codes: 0 ok, 1 usage"), std::string::npos) << command;
  }
  EXPECT_NE(run_qad({"help", "export"}, dir).out.find("formula"), std::string::npos);
}

// Without -f, a known extension of -o chooses the format, and -v says so;
// an unknown one leaves CSV.
TEST(FormatFromOutputName, AKnownExtensionChoosesTheFormat) {
  TempDir dir;
  // The single field is called Text, which is why the expected jsonl and CSV beginnings below
  // contain that name.
  const std::string path = save_db(dir, "p.qad", one_text_field({"one", "two"}));
  struct Case {
    const char* output;
    const char* starts;  // the first bytes of the file written
    const char* named;   // the format -v names; empty: none is taken from the name
  };
  // O.SQLITE shows that case does not matter, o.htm that a format can have more than one
  // extension, and o.txt that an unknown one gives CSV with its header line. The output names
  // differ, so the runs can share one directory.
  for (const Case& c :
       {Case{"o.xlsx", "PK\x03\x04", "xlsx"}, Case{"O.SQLITE", "SQLite format 3", "sqlite"},
        Case{"o.jsonl", "{\"Text\":\"one\"}\n", "jsonl"}, Case{"o.htm", "<!DOCTYPE html>", "html"},
        Case{"o.txt", "Text\none\n", ""}}) {
    SCOPED_TRACE(c.output);
    const RunResult run = run_qad({"export", path, "-o", c.output, "-v"}, dir);
    // ASSERT, because after a failed run there may be no file for the next check to read.
    ASSERT_EQ(run.code, 0) << run.err;
    // rfind with position 0 can match only at the start, so it returns 0 if the file begins with
    // c.starts and npos otherwise.
    EXPECT_EQ(read_file(dir.path(c.output)).rfind(c.starts, 0), 0u);
    const std::string note =
        std::string("qad: ") + c.output + ": written as " + c.named + ", from its name";
    // Compares two yes-or-no answers: the note is present exactly when a format is named. For
    // o.xlsx stderr must contain "qad: o.xlsx: written as xlsx, from its name"; for o.txt the
    // right side is false.
    EXPECT_EQ(run.err.find(note) != std::string::npos, *c.named != '\0') << run.err;
  }
  // -f agreeing with the name is taken as it is.
  EXPECT_EQ(run_qad({"export", path, "-f", "sqlite", "-o", "x.sqlite3"}, dir).code, 0);
}

// A full device: the reason is in the message, for formats written by
// stream and by file alike.
TEST(FullDevice, TheMessageSaysWhy) {
  TempDir dir;
  // /dev/full is a Linux device on which every write fails for lack of space. Systems without it
  // skip the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string path = save_db(dir, "p.qad", one_text_field({"one", "two"}));
  for (const char* format : {"csv", "table", "html", "xlsx", "sqlite"}) {
    SCOPED_TRACE(format);
    const RunResult run = run_qad({"export", path, "-f", format, "-o", "/dev/full"}, dir);
    // Not kExitUsage: the command line was right and the writing failed.
    EXPECT_EQ(run.code, 3);
    // The whole of stderr is compared, so all five formats must give the same single line, with
    // the system's own text for the error.
    EXPECT_EQ(run.err, "qad: /dev/full: writing the output failed: No space left on device\n");
  }
}

TEST(EndOfOptions, AFileNameThatLooksLikeAnOption) {
  TempDir dir;
  // The name is chosen to read as an option: without "--", "-f.qad" could be taken as -f with the
  // value ".qad".
  save_db(dir, "-f.qad", one_text_field({"one", "two"}));
  // The options stand before "--", since everything after it is a file name; the
  // OptionsAfterEndOfOptions row covers the other order. The file is given by its bare name so
  // that the argument itself starts with a dash.
  const RunResult run = run_qad({"export", "-o", "x.csv", "-H", "--", "-f.qad"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  // -H leaves out the header, so the line "Text" is missing and only the two records remain.
  EXPECT_EQ(read_file(dir.path("x.csv")), "one\ntwo\n");
}

}  // namespace
}  // namespace qad::tool::testing
