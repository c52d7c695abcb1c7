// Every command reads a database from standard input or a FIFO as it reads
// the file itself: a stream is copied once, and each command reads the copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

constexpr int kExitIncomplete = 5;

// Twenty records whose second record's length is zeroed: the chain ends
// there while the others follow, so every command has damage to tell of.
writer::Image damaged_image() {
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::number("Age", 0, false)};
  for (int i = 0; i < 20; ++i) db.records.push_back({"p" + std::to_string(i), "3"});
  writer::Image image = writer::write(db);
  const uint32_t second = image.record_pos[1];
  image.bytes[second + format::kHeaderLength] = 0;
  image.bytes[second + format::kHeaderLength + 1] = 0;
  return image;
}

void save_damaged(const TempDir& dir) {
  const writer::Image image = damaged_image();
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

// A stream whose first 16 MiB hold nothing a database is made of is not
// copied further: an endless device or generator stops there with one line
// and the input's code, where it would fill the temporary directory up to
// 4 GiB. Whatever may be a database, whole or damaged, is copied on and
// read as the file: a database followed by more bytes, and one whose
// structure is zeroed while its records stand.
TEST(StreamInput, AStreamThatBeginsNoDatabaseStopsAfterItsFirstLook) {
  TempDir dir;
  save_damaged(dir);
  const std::string more(20 << 20, '\0');
  writer::Image image = damaged_image();
  const std::string bytes(image.bytes.begin(), image.bytes.end());
  write_file(dir.path("padded.qad"), bytes + more);
  std::fill(image.bytes.begin() + format::kChainStart, image.bytes.begin() + image.record_pos[0],
            0);
  write_file(dir.path("zeroed.qad"), std::string(image.bytes.begin(), image.bytes.end()) + more);
  struct Case {
    const char* what;
    const char* feed;  // a shell command whose output is standard input
    std::vector<std::string> args;
    const char* same_as;  // the file whose reading it gives, or null for the stop
  };
  const Case cases[] = {
      {"zeros", "head -c 40000000 /dev/zero", {"info", "-"}, nullptr},
      {"an endless device", "true", {"info", "/dev/zero"}, nullptr},
      {"endless text", "yes 'no database here'", {"recover", "-"}, nullptr},
      {"endless text to doctor", "yes", {"doctor", "-"}, nullptr},
      {"a database and more", "cat padded.qad", {"recover", "-"}, "padded.qad"},
      {"a database whose structure is zeroed", "cat zeroed.qad", {"recover", "-"}, "zeroed.qad"},
  };
  for (const Case& c : cases) {
    const RunResult run =
        run_shell("( " + std::string(c.feed) + " | " + qad_command(c.args) + " )", dir);
    if (c.same_as == nullptr) {
      EXPECT_EQ(run.code, 2) << c.what << ": " << run.err;
      const std::vector<std::string> lines = lines_of(run.err);
      ASSERT_EQ(lines.size(), 1u) << c.what << ": " << run.err;
      EXPECT_EQ(lines[0].rfind("qad: ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find("not a database: its first 16 MiB hold no block"), std::string::npos)
          << lines[0];
      continue;
    }
    std::vector<std::string> on_file = c.args;
    on_file.back() = c.same_as;
    const RunResult file = run_qad(on_file, dir);
    EXPECT_EQ(run.code, file.code) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, file.out) << c.what;
    EXPECT_EQ(lines_of(run.out).size(), 21u) << c.what;
  }
}

}  // namespace
}  // namespace qad::tool::testing
