// Every command reads a database from standard input or a FIFO as it reads
// the file itself: a stream is copied once, and each command reads the copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

namespace f = qad::format;

constexpr int kExitIncomplete = 5;

// Twenty records whose second record's length is zeroed: the chain ends
// there while the others follow, so every command has damage to tell of.
void save_damaged(const TempDir& dir) {
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::number("Age", 0, false)};
  for (int i = 0; i < 20; ++i) db.records.push_back({"p" + std::to_string(i), "3"});
  writer::Image image = writer::write(db);
  const uint32_t second = image.record_pos[1];
  image.bytes[second + f::kHeaderLength] = 0;
  image.bytes[second + f::kHeaderLength + 1] = 0;
  write_file(dir.path("db.qad"), std::string(image.bytes.begin(), image.bytes.end()));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The name a run gives its input made one word, so that runs on the file
// and on a stream compare: "qad recover -" is how a warning names standard
// input as an argument.
std::string as_input(const std::string& text, const std::string& name) {
  return replaced(replaced(text, "qad recover -", "qad recover INPUT"), name, "INPUT");
}

RunResult from_file(const std::vector<std::string>& args, const TempDir& dir) {
  std::vector<std::string> line = args;
  line.insert(line.begin() + 1, "db.qad");
  return run_qad(line, dir);
}

RunResult from_standard_input(const std::vector<std::string>& args, const TempDir& dir) {
  std::vector<std::string> line = args;
  line.insert(line.begin() + 1, "-");
  return run_shell("( " + qad_command(line) + " <db.qad )", dir);
}

// The FIFO is opened once more when qad is done, so that a writer left
// waiting for a reader ends too.
RunResult from_fifo(const std::vector<std::string>& args, const TempDir& dir) {
  std::vector<std::string> line = args;
  line.insert(line.begin() + 1, "fifo");
  return run_shell(
      "( { cat db.qad >fifo & } ; " + qad_command(line) + "; code=$?; : <>fifo; wait; exit $code )",
      dir);
}

TEST(StreamInput, EveryCommandReadsAStreamAsTheFile) {
  TempDir dir;
  save_damaged(dir);
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"doctor"}, {"doctor", "--json"}, {"recover"}, {"recover", "-f", "jsonl"}, {"export"},
      {"info"},
  };
  for (const std::vector<std::string>& command : commands) {
    const RunResult file = from_file(command, dir);
    const struct {
      RunResult run;
      std::string name;
    } streams[] = {{from_standard_input(command, dir), "standard input"},
                   {from_fifo(command, dir), "fifo"}};
    for (const auto& stream : streams) {
      const std::string what = command[0] + " " + stream.name;
      EXPECT_EQ(stream.run.code, file.code) << what << ": " << stream.run.err;
      EXPECT_EQ(as_input(stream.run.out, stream.name), as_input(file.out, "db.qad")) << what;
      EXPECT_EQ(as_input(stream.run.err, stream.name), as_input(file.err, "db.qad")) << what;
    }
  }
}

// The export warning for standard input names the command that reads what
// remains, and that command reads it.
TEST(StreamInput, RecoverReadsStandardInputAsTheExportWarningSays) {
  TempDir dir;
  save_damaged(dir);
  const RunResult exported = from_standard_input({"export"}, dir);
  EXPECT_EQ(exported.code, kExitIncomplete);
  EXPECT_NE(exported.err.find("standard input: damaged:"), std::string::npos) << exported.err;
  EXPECT_NE(exported.err.find("qad recover - reads what remains"), std::string::npos)
      << exported.err;

  const RunResult recovered = from_standard_input({"recover"}, dir);
  EXPECT_EQ(recovered.code, kExitIncomplete) << recovered.err;
  EXPECT_EQ(recovered.out, from_file({"recover"}, dir).out);
  EXPECT_EQ(lines_of(recovered.out).size(), 21u) << recovered.out;
  EXPECT_NE(recovered.err.find("standard input: recovered 20 rows"), std::string::npos)
      << recovered.err;
}

}  // namespace
}  // namespace qad::tool::testing
