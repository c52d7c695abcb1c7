// -f table: fits the terminal, cuts by display width, streams after the
// rows it measures, and lays records out vertically; checked on a real
// terminal of 80×24 in tmux.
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

// What a person sees: qad on a tmux terminal of 80 columns and 24 lines,
// with no COLUMNS in its environment, fits each line of the table in 80.
TEST(Table, OnA80By24TerminalNoLineWraps) {
  TempDir dir;
  if (run_shell("command -v tmux", dir).code != 0) GTEST_SKIP() << "tmux is not installed";
  writer::Database db = wide_db(12);
  db.fields[0].name = "\xE5\x90\x8D\xE5\x89\x8D";  // 名前, two wide characters
  save_db(dir, "t.qad", db);
  const std::string socket = "qad_table_" + std::to_string(::getpid());
  const std::string command = "env -u COLUMNS QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " +
                              shell_quoted(QAD_BINARY) +
                              " export t.qad -f table --encoding raw --limit 10; touch done; "
                              "sleep 30";
  ASSERT_EQ(run_shell("tmux -L " + socket + " new-session -d -x 80 -y 24 " +
                          shell_quoted("cd " + shell_quoted(dir.dir().string()) + " && " + command),
                      dir)
                .code,
            0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(dir.path("done")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const RunResult screen = run_shell("tmux -L " + socket + " capture-pane -p", dir);
  run_shell("tmux -L " + socket + " kill-server", dir);
  ASSERT_TRUE(std::filesystem::exists(dir.path("done")));
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(screen.out))
    if (!line.empty()) lines.push_back(line);
  ASSERT_EQ(lines.size(), 14u) << screen.out;  // 3 rules, the header, 10 rows: none wrapped
  for (const std::string& line : lines) {
    EXPECT_LE(columns_of(line), 80u) << line;
    EXPECT_TRUE(line.front() == '+' || line.front() == '|') << line;
    EXPECT_TRUE(line.back() == '+' || line.back() == '|') << line;
  }
  EXPECT_EQ(columns_of(lines[0]), columns_of(lines[3]));
  EXPECT_NE(lines[3].find("xxx\xE2\x80\xA6"), std::string::npos) << lines[3];
}

}  // namespace
}  // namespace qad::tool::testing
