// Field names and values are shown on terminals: no control character from a
// file reaches one as it is. With --excel, CSV cells that a spreadsheet
// would take for formulas are shown as text.
#include <gtest/gtest.h>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

// ESC and BEL retitle a window; CSI (0x9B in Latin-1, U+009B) starts a
// control sequence as ESC [ does; DEL and NUL-like bytes stay invisible.
constexpr char kRetitle[] = "\x1b]0;owned\x07";
constexpr char kEscapedRetitle[] = "\\x1b]0;owned\\x07";

writer::Database hostile() {
  writer::Database db;
  db.fields = {Field::text(std::string("Name") + kRetitle), Field::text("Note")};
  db.records = {{"clear\x1b[2J",
                 "csi\x9b"
                 "2J del\x7f"},
                {"ok", "fine"}};
  return db;
}

bool has_raw_control(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) return true;
  }
  return text.find("\xc2\x9b") != std::string::npos;
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> args;  // after the command; the database follows
  std::vector<std::string> shown;
};

TEST(ControlCharacters, NeverReachTheTerminalAsTheyAre) {
  TempDir dir;
  const std::string db = save_db(dir, "hostile.qad", hostile());
  const TerminalCase cases[] = {
      {"info", {"info", "--encoding", "latin1"}, {std::string("Name") + kEscapedRetitle}},
      {"table",
       {"export", "-f", "table", "--encoding", "latin1"},
       {"clear\\x1b[2J", "csi\\u009b2J del\\x7f", kEscapedRetitle}},
      {"find", {"find", "--encoding", "latin1"}, {kEscapedRetitle}},
  };
  for (const TerminalCase& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(c.args[0] == "find" ? dir.path("") : db);
    const RunResult run = run_qad(args, dir);
    EXPECT_EQ(run.code, 0) << c.name << ": " << run.err;
    EXPECT_FALSE(has_raw_control(run.out)) << c.name << ": " << run.out;
    for (const std::string& text : c.shown)
      EXPECT_NE(run.out.find(text), std::string::npos) << c.name << ": " << text << " in\n"
                                                       << run.out;
  }
}

TEST(ControlCharacters, InMessagesAreEscapedAndKeepThemOneLine) {
  TempDir dir;
  const std::string name = std::string("no\x1b[2Jsuch\nfile") + ".qad";
  const RunResult run = run_qad({"export", name}, dir);
  EXPECT_NE(run.code, 0);
  EXPECT_FALSE(has_raw_control(run.err)) << run.err;
  EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("no\\x1b[2Jsuch\\nfile.qad"), std::string::npos) << run.err;
}

TEST(ControlCharacters, ExcelCellsThatReadAsFormulasGetAnApostrophe) {
  TempDir dir;
  writer::Database db;
  db.fields = {Field::text("=Name"), Field::text("Plain")};
  db.records = {{"=1+1", "a=b"},
                {"+cmd", "-12.5"},
                {"-x", "@SUM(A1)"},
                {"\tpad", "\rret"},
                {"=\"quoted\",x", ""}};
  const std::string path = save_db(dir, "cells.qad", db);
  const RunResult excel = run_qad({"export", path, "-f", "csv", "--excel"}, dir);
  ASSERT_EQ(excel.code, 0) << excel.err;
  EXPECT_EQ(excel.out,
            "\xEF\xBB\xBF'=Name,Plain\r\n"
            "'=1+1,a=b\r\n"
            "'+cmd,-12.5\r\n"
            "'-x,'@SUM(A1)\r\n"
            "'\tpad,\"'\rret\"\r\n"
            "\"'=\"\"quoted\"\",x\",\r\n");
  const RunResult plain = run_qad({"export", path, "-f", "csv"}, dir);
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "=Name,Plain\n=1+1,a=b\n+cmd,-12.5\n-x,@SUM(A1)\n\tpad,\"\rret\"\n"
            "\"=\"\"quoted\"\",x\",\n");
}

}  // namespace
}  // namespace qad::tool::testing
