// -f table: fits the terminal, cuts by display width but never a number,
// date or time, streams after the rows it measures, lays records out
// vertically when asked or when the columns cannot be read at the width, and
// pages what is taller than the screen; checked on real terminals of 80×24
// and 200×50 in tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

// Display columns of a line of UTF-8 whose wide characters are all CJK.
size_t columns_of(const std::string& line) {
  size_t n = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if ((b & 0xC0) == 0x80) continue;
    n += b == 0xE4 || b == 0xE5 || b == 0xE6 ? 2 : 1;  // U+4000-U+6FFF
  }
  return n;
}

writer::Database wide_db(int records) {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::text("Notes"), Field::number("N", 0, false)};
  for (int i = 0; i < records; ++i)
    db.records.push_back({"name " + std::to_string(i), std::string(120, 'x'), std::to_string(i)});
  return db;
}

TEST(Table, FitsTheWidthOfColumnsAndCutsWithAnEllipsis) {
  TempDir dir;
  const std::string path = save_db(dir, "w.qad", wide_db(3));
  const RunResult run = run_qad({"export", path, "-f", "table"}, dir, "COLUMNS=40");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "+--------+-------------------------+---+\n"
            "| Name   | Notes                   | N |\n"
            "+--------+-------------------------+---+\n"
            "| name 0 | xxxxxxxxxxxxxxxxxxxxxx… | 0 |\n"
            "| name 1 | xxxxxxxxxxxxxxxxxxxxxx… | 1 |\n"
            "| name 2 | xxxxxxxxxxxxxxxxxxxxxx… | 2 |\n"
            "+--------+-------------------------+---+\n");
  const RunResult wide = run_qad({"export", path, "-f", "table", "--wide"}, dir, "COLUMNS=40");
  EXPECT_EQ(lines_of(wide.out)[3], "| name 0 | " + std::string(120, 'x') + " | 0 |");
  // Not a terminal and no COLUMNS: nothing is cut.
  const RunResult file = run_qad({"export", path, "-f", "table", "-o", "t.txt"}, dir, "COLUMNS=40");
  EXPECT_EQ(read_file(dir.path("t.txt")), wide.out);
}

TEST(Table, WideCharactersCountTwoAndCombiningMarksNone) {
  writer::Database db;
  db.fields = {Field::text("A"), Field::text("B")};
  // Raw bytes pass as they are: UTF-8 in the file reaches the table as UTF-8.
  db.records = {
      {"\xE6\x9D\xB1\xE4\xBA\xAC", "e\xCC\x81t\xC3\xA9"},  // 東京, étè with a combining acute
      {"ab", "c"}};
  TempDir dir;
  const RunResult run =
      run_qad({"export", save_db(dir, "u.qad", db), "-f", "table", "--encoding", "raw"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "+------+-----+\n"
            "| A    | B   |\n"
            "+------+-----+\n"
            "| \xE6\x9D\xB1\xE4\xBA\xAC | e\xCC\x81t\xC3\xA9 |\n"
            "| ab   | c   |\n"
            "+------+-----+\n");
}

// The widths come from the first 2000 rows; a later, longer value is cut on
// a terminal and widens only its own line elsewhere.
TEST(Table, RowsAfterTheMeasuredOnesStreamInTheSameWidths) {
  writer::Database db = one_text_field({});
  for (int i = 0; i < 2500; ++i) db.records.push_back({i == 2400 ? std::string(30, 'L') : "v"});
  TempDir dir;
  const std::string path = save_db(dir, "s.qad", db);
  const RunResult terminal = run_qad({"export", path, "-f", "table"}, dir, "COLUMNS=80");
  EXPECT_EQ(lines_of(terminal.out)[3 + 2400], "| LLL… |");
  const RunResult file = run_qad({"export", path, "-f", "table"}, dir, "COLUMNS=");
  EXPECT_EQ(lines_of(file.out)[3 + 2400], "| " + std::string(30, 'L') + " |");
  EXPECT_EQ(lines_of(file.out)[3 + 2401], "| v    |");
}

TEST(Table, VerticalBlocksNameEveryField) {
  TempDir dir;
  const RunResult run =
      run_qad({"export", save_db(dir, "v.qad", wide_db(2)), "-f", "table", "--vertical"}, dir,
              "COLUMNS=30");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "-[ RECORD 1 ]-----------------\n"
            "Name  | name 0\n"
            "Notes | xxxxxxxxxxxxxxxxxxxxx…\n"
            "N     | 0\n"
            "-[ RECORD 2 ]-----------------\n"
            "Name  | name 1\n"
            "Notes | xxxxxxxxxxxxxxxxxxxxx…\n"
            "N     | 1\n");
}

// A ledger whose numbers, money, dates and times must stay whole, and whose
// notes are long enough to be cut; more_balances money columns after them.
writer::Database ledger(int records, int more_balances = 0) {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::text("Notes"), Field::money("Balance", true),
               Field::date("Born"), Field::time("Call"),  Field::number("Orders", 0, true)};
  for (int i = 0; i < more_balances; ++i)
    db.fields.push_back(Field::money("Balance " + std::to_string(i + 2), true));
  for (int i = 0; i < records; ++i) {
    db.records.push_back({"Anna M\xFCller " + std::to_string(i), std::string(60, 'n'), "1234567.89",
                          "1961/4/17", "9:15", "1500"});
    for (int j = 0; j < more_balances; ++j) db.records.back().push_back("7654321.09");
  }
  return db;
}

// Too wide for 80 columns at a readable width, narrow enough for 200.
constexpr int kMoreBalancesThan80Hold = 3;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whole values of ledger() as the table shows them.
const std::vector<std::string> kWholeValues = {"$1,234,567.89", "4/17/1961", "9:15", "1,500"};

// Each width: the table whole, the notes cut but every number whole, or
// (too narrow to read the columns) the records vertically, said on stderr.
TEST(Table, FitsTextColumnsButNeverCutsNumbersDatesOrTimes) {
  TempDir dir;
  const std::string path = save_db(dir, "l.qad", ledger(3));
  struct Case {
    const char* columns;
    bool notes_cut;
    bool vertical;
  };
  for (const Case& c : {Case{"200", false, false}, Case{"80", true, false}, Case{"60", true, true},
                        Case{"20", true, true}}) {
    SCOPED_TRACE(std::string("COLUMNS=") + c.columns);
    const std::string env = std::string("COLUMNS=") + c.columns;
    const RunResult run =
        run_qad({"export", path, "-f", "table", "--encoding", "latin1"}, dir, env);
    ASSERT_EQ(run.code, 0) << run.err;
    for (const std::string& value : kWholeValues) EXPECT_TRUE(has(run.out, value)) << run.out;
    EXPECT_EQ(has(run.out, std::string(60, 'n')), !c.notes_cut) << run.out;
    if (!c.vertical) {
      EXPECT_EQ(run.err, "");
      for (const std::string& line : lines_of(run.out))
        EXPECT_LE(columns_of(line), std::stoul(c.columns)) << line;
      continue;
    }
    const RunResult asked =
        run_qad({"export", path, "-f", "table", "--encoding", "latin1", "--vertical"}, dir, env);
    EXPECT_EQ(run.out, asked.out);
    EXPECT_EQ(asked.err, "");
    ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("qad: 6 columns do not fit the terminal's ", 0), 0u) << run.err;
    EXPECT_TRUE(has(run.err, "--vertical")) << run.err;
    // --wide keeps the table, cut nowhere, and says nothing.
    const RunResult wide =
        run_qad({"export", path, "-f", "table", "--encoding", "latin1", "--wide"}, dir, env);
    EXPECT_EQ(wide.err, "");
    EXPECT_EQ(lines_of(wide.out)[3].rfind("| Anna M\xC3\xBCller 0 | " + std::string(60, 'n'), 0),
              0u)
        << wide.out;
  }
}

// A number wider than any of the rows measured widens its own line rather
// than being cut.
TEST(Table, ANumberAfterTheMeasuredRowsStaysWhole) {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::number("N", 0, false)};
  for (int i = 0; i < 2500; ++i) db.records.push_back({"v", i == 2400 ? "123456789" : "7"});
  TempDir dir;
  const RunResult run =
      run_qad({"export", save_db(dir, "n.qad", db), "-f", "table"}, dir, "COLUMNS=80");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(lines_of(run.out)[3 + 2400], "| v    | 123456789 |");
}

// What a person sees: qad on a tmux terminal of the given size, with no
// COLUMNS in its environment and PAGER set as given; the screen's lines
// once qad is done.
std::vector<std::string> on_terminal(const TempDir& dir, int columns, int lines,
                                     const std::string& pager, const std::string& args) {
  // A server of its own for every screen: a new session on a socket whose
  // server is still shutting down fails with "server exited unexpectedly".
  static int screens = 0;
  const std::string socket =
      "qad_table_" + std::to_string(::getpid()) + "_" + std::to_string(++screens);
  const std::string command = "env -u COLUMNS PAGER=" + shell_quoted(pager) +
                              " QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " +
                              shell_quoted(QAD_BINARY) + " " + args + "; touch done; sleep 30";
  const RunResult started =
      run_shell("tmux -L " + socket + " -f /dev/null new-session -d -x " + std::to_string(columns) +
                    " -y " + std::to_string(lines) + " " +
                    shell_quoted("cd " + shell_quoted(dir.dir().string()) + " && " + command),
                dir);
  EXPECT_EQ(started.code, 0) << started.err;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(dir.path("done")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const RunResult screen = run_shell("tmux -L " + socket + " capture-pane -p", dir);
  run_shell("tmux -L " + socket + " kill-server", dir);
  EXPECT_TRUE(std::filesystem::exists(dir.path("done")));
  std::vector<std::string> shown;
  for (const std::string& line : lines_of(screen.out))
    if (!line.empty()) shown.push_back(line);
  return shown;
}

bool tmux_missing(const TempDir& dir) { return run_shell("command -v tmux", dir).code != 0; }

constexpr char kRecordingPager[] = "cat > paged.txt";

TEST(Table, OnA80By24TerminalNoLineWraps) {
  TempDir dir;
  if (tmux_missing(dir)) GTEST_SKIP() << "tmux is not installed";
  writer::Database db = wide_db(12);
  db.fields[0].name = "\xE5\x90\x8D\xE5\x89\x8D";  // 名前, two wide characters
  save_db(dir, "t.qad", db);
  const std::vector<std::string> lines =
      on_terminal(dir, 80, 24, kRecordingPager, "export t.qad -f table --encoding raw --limit 10");
  EXPECT_FALSE(std::filesystem::exists(dir.path("paged.txt")));  // it fits: no pager
  ASSERT_EQ(lines.size(), 14u);  // 3 rules, the header, 10 rows: none wrapped
  for (const std::string& line : lines) {
    EXPECT_LE(columns_of(line), 80u) << line;
    EXPECT_TRUE(line.front() == '+' || line.front() == '|') << line;
    EXPECT_TRUE(line.back() == '+' || line.back() == '|') << line;
  }
  EXPECT_EQ(columns_of(lines[0]), columns_of(lines[3]));
  EXPECT_NE(lines[3].find("xxx\xE2\x80\xA6"), std::string::npos) << lines[3];
}

// At 80×24 a wide ledger's columns do not fit: its records go vertically
// through the pager, being taller than the screen, and the terminal is told
// why; --no-pager writes them to the terminal itself.
TEST(Table, OnA80By24TerminalTooManyColumnsArePagedVertically) {
  TempDir dir;
  if (tmux_missing(dir)) GTEST_SKIP() << "tmux is not installed";
  save_db(dir, "l.qad", ledger(10, kMoreBalancesThan80Hold));
  const std::string args = "export l.qad -f table --encoding latin1";
  const RunResult vertical = run_qad(
      {"export", "l.qad", "-f", "table", "--encoding", "latin1", "--vertical"}, dir, "COLUMNS=80");
  const std::vector<std::string> paged = on_terminal(dir, 80, 24, kRecordingPager, args);
  ASSERT_TRUE(std::filesystem::exists(dir.path("paged.txt")));
  EXPECT_EQ(read_file(dir.path("paged.txt")), vertical.out);
  ASSERT_FALSE(paged.empty());
  EXPECT_TRUE(has(paged.front(), "qad: 9 columns do not fit")) << paged.front();

  std::filesystem::remove(dir.path("done"));
  std::filesystem::remove(dir.path("paged.txt"));
  const std::vector<std::string> shown =
      on_terminal(dir, 80, 24, kRecordingPager, args + " --no-pager");
  EXPECT_FALSE(std::filesystem::exists(dir.path("paged.txt")));
  const std::vector<std::string> expected = lines_of(vertical.out);
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.back(), expected.back());  // the end of the output, on the screen
  EXPECT_EQ(shown[shown.size() - 2], expected[expected.size() - 2]);
}

// At 200×50 the same ledger is a table, whole and unpaged.
TEST(Table, OnA200By50TerminalTheTableFitsWhole) {
  TempDir dir;
  if (tmux_missing(dir)) GTEST_SKIP() << "tmux is not installed";
  save_db(dir, "l.qad", ledger(10, kMoreBalancesThan80Hold));
  const RunResult table =
      run_qad({"export", "l.qad", "-f", "table", "--encoding", "latin1"}, dir, "COLUMNS=200");
  const std::vector<std::string> shown =
      on_terminal(dir, 200, 50, kRecordingPager, "export l.qad -f table --encoding latin1");
  EXPECT_FALSE(std::filesystem::exists(dir.path("paged.txt")));
  EXPECT_EQ(shown, lines_of(table.out));
  EXPECT_TRUE(has(table.out, std::string(60, 'n')));
}

}  // namespace
}  // namespace qad::tool::testing
