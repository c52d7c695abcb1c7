// Runs the built qad binary on writer-made databases for end-to-end tests.
#ifndef QAD_TOOL_TESTS_QAD_RUNNER_H
#define QAD_TOOL_TESTS_QAD_RUNNER_H

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qad_writer.h"

namespace qad::tool::testing {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  const std::filesystem::path& dir() const { return dir_; }
  // Names of the entries of a directory below it ("" for itself), sorted.
  std::vector<std::string> entries(const std::string& sub = "") const;

 private:
  std::filesystem::path dir_;
};

std::string shell_quoted(const std::string& arg);

// Runs a shell command line, capturing its output, inside dir.
RunResult run_shell(const std::string& command, const TempDir& dir);

// What a Python script prints of a JSON document, loaded as `d`: the
// document as a JSON reader takes it, not as a test's own parse.
RunResult python_on_json(const std::string& json, const std::string& script, const TempDir& dir);

// The shell words that run qad as run_qad does, for command lines of a
// test's own (pipes, redirections).
std::string qad_command(const std::vector<std::string>& args, const std::string& env_prefix = "");

// Runs qad with args, the filter given by QAD_FILTER (env_prefix may set
// other variables, or QAD_FILTER itself to something else).
RunResult run_qad(const std::vector<std::string>& args, const TempDir& dir,
                  const std::string& env_prefix = "");

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string save_db(const TempDir& dir, const std::string& name, const writer::Database& db);

// A version-4 database of one field per name and kind, records as stored.
writer::Database one_text_field(const std::vector<std::string>& values);

// For tests of the scans that look at several bytes at a time: for each
// length from 1 to 17 bytes, each of marks at every position of a value of
// that length, then values made of bytes next to the marks' values ("+" and
// "-" around ",", and so on).
std::vector<std::string> marked_values(std::string_view marks);

// Lines of text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace qad::tool::testing

#endif  // QAD_TOOL_TESTS_QAD_RUNNER_H
