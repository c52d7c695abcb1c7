// Failures: one line naming the file and what was wrong, the documented exit
// code, and no output file (nor a temporary one) left behind.
#include <gtest/gtest.h>

#include <functional>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

constexpr int kExitUsage = 1;
constexpr int kExitInput = 2;
constexpr int kExitFilter = 4;

writer::Database small_db() { return one_text_field({"first", std::string(100, 'z')}); }

// Makes the input in dir and returns the path to give qad.
using MakeInput = std::function<std::string(const TempDir&)>;

struct ErrorCase {
  const char* name;
  MakeInput make;
  const char* env;      // extra environment, e.g. another QAD_FILTER
  const char* message;  // part of the one line on stderr
  int code;
  bool names_the_input;  // the line begins with the input's path
};

std::string make_file(const TempDir& dir, const std::string& name, const std::string& bytes) {
  write_file(dir.path(name), bytes);
  return dir.path(name);
}

const ErrorCase kErrorCases[] = {
    {"NotADatabase", [](const TempDir& d) { return make_file(d, "t.qad", std::string(5000, 'x')); },
     "", "no version block (not a database)", kExitInput, true},
    {"TooShort", [](const TempDir& d) { return make_file(d, "s.qad", "hello"); }, "",
     "too short to be a database", kExitInput, true},
    {"Empty", [](const TempDir& d) { return make_file(d, "e.qad", ""); }, "", "the file is empty",
     kExitInput, true},
    {"NoRecords", [](const TempDir& d) { return save_db(d, "n.qad", one_text_field({})); }, "",
     "holds no records", kExitInput, true},
    {"Missing", [](const TempDir& d) { return d.path("absent.qad"); }, "",
     "cannot open: No such file or directory", kExitInput, true},
    {"Directory", [](const TempDir& d) { return d.dir().string(); }, "", "is a directory",
     kExitInput, true},
    {"FilterMissing", [](const TempDir& d) { return save_db(d, "ok.qad", small_db()); },
     "QAD_FILTER=/nonexistent/libvs_qad.so", "not found", kExitFilter, false},
    {"FilterNotALibrary", [](const TempDir& d) { return save_db(d, "ok.qad", small_db()); },
     // A program, not a library: dlopen refuses it (__FILE__ may be relative).
     "QAD_FILTER=" QAD_BINARY, "cannot load the filter library", kExitFilter, false},
    {"FilterOfAnotherKind", [](const TempDir& d) { return save_db(d, "ok.qad", small_db()); },
     "QAD_FILTER=" QAD_NOT_A_FILTER_LIBRARY, "not a filter library (no VwGetRtns)", kExitFilter,
     false},
};

class ExportErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ExportErrors, OneLineTheExitCodeAndNoOutputLeft) {
  const ErrorCase& c = GetParam();
  for (const char* format : {"csv", "sqlite"}) {
    TempDir dir;
    const std::string input = c.make(dir);
    const std::vector<std::string> before = dir.entries();
    const RunResult run =
        run_qad({"export", input, "-f", format, "-o", dir.path("out")}, dir, c.env);
    EXPECT_EQ(run.code, c.code) << run.err;
    const std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    if (c.names_the_input) {
      EXPECT_EQ(lines[0].rfind("qad: " + input + ": ", 0), 0u) << lines[0];
    }
    EXPECT_EQ(dir.entries(), before) << format;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpVersionAndUsageErrors) {
  TempDir dir;
  const RunResult version = run_qad({"--version"}, dir);
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "qad " QAD_VERSION_TEXT "\n");

  const RunResult help = run_qad({"export", "--help"}, dir);
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("field_N"), std::string::npos) << help.out;

  EXPECT_EQ(run_qad({}, dir).code, kExitUsage);
  const RunResult bad_format = run_qad({"export", "x.qad", "-f", "xml"}, dir);
  EXPECT_EQ(bad_format.code, kExitUsage);
  EXPECT_NE(bad_format.err.find("xml"), std::string::npos) << bad_format.err;
}

}  // namespace
}  // namespace qad::tool::testing

namespace qad::tool::testing {
namespace {

// The rows of the export left in "out": CSV's lines after its header, or the
// SQLite table's rows.
size_t rows_in(const TempDir& dir, const std::string& format) {
  const std::string count = format == "csv" ? "awk 'END { print NR - 1 }' out"
                                            : "sqlite3 -readonly out 'SELECT count(*) FROM big'";
  return std::stoul("0" + run_shell(count, dir).out);
}

TEST(Interrupt, AnInterruptedExportLeavesNoFileBehind) {
  TempDir dir;
  std::vector<std::string> values;
  for (int i = 0; i < 1500000; ++i) values.push_back("value number " + std::to_string(i));
  const std::string input = save_db(dir, "big.qad", one_text_field(values));
  const std::vector<std::string> before = dir.entries();
  for (const char* format : {"csv", "sqlite"}) {
    // Whether the signal comes during the export or after it, nothing half-written stays.
    const RunResult run = run_shell("QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " +
                                        shell_quoted(QAD_BINARY) + " export big.qad -f " + format +
                                        " -o out & sleep 0.3; kill -TERM $! 2>/dev/null; wait $!",
                                    dir);
    const std::vector<std::string> after = dir.entries();
    if (after != before) {
      // The signal may also come after the output was put in place, while
      // qad exits: the file left must then be the whole export.
      EXPECT_EQ(after.size(), before.size() + 1) << format;
      EXPECT_EQ(rows_in(dir, format), values.size()) << format << ": a part of the export was left";
      std::filesystem::remove(dir.path("out"));
    }
  }
}

}  // namespace
}  // namespace qad::tool::testing
