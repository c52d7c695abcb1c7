/*
 * Helpers that run the qad binary through the shell and hand tests its exit code and output.
 * Arguments become quoted shell words in qad_command, run_qad passes that line to run_shell, and
 * python_on_json goes through run_shell too. The runs share a TempDir, which is both the working
 * directory and the place of the short-lived capture files. The rest builds databases and test
 * values, saves them for a run, and splits text into lines.
 */
#include "qad_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qad::tool::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qad_e2e_XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so pattern holds the real name only after this
  // call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without a filesystem exception, which must not
  // leave a destructor.
  std::error_code error;
  fs::remove_all(dir_, error);
}

std::vector<std::string> TempDir::entries(const std::string& sub) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / sub))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string shell_quoted(const std::string& arg) {
  std::string out = "'";
  // A single quote can't be escaped inside single quotes, so each one closes the quoting, adds \'
  // and reopens it: it's becomes 'it'\''s'.
  for (const char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

RunResult run_shell(const std::string& command, const TempDir& dir) {
  const fs::path out = dir.dir() / ".stdout", err = dir.dir() / ".stderr";
  // The redirections bind to the last command of the line: for "a | b" only what b writes is
  // captured.
  const std::string line = "cd " + shell_quoted(dir.dir().string()) + " && " + command + " >" +
                           shell_quoted(out.string()) + " 2>" + shell_quoted(err.string()) +
                           " </dev/null";
  const int status = std::system(line.c_str());
  RunResult result;
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out.string());
  result.err = read_file(err.string());
  // Removed once read, so that entries() does not list them among the files a test made.
  fs::remove(out);
  fs::remove(err);
  return result;
}

RunResult python_on_json(const std::string& json, const std::string& script, const TempDir& dir) {
  const fs::path document = dir.dir() / ".document.json";
  write_file(document.string(), json);
  // After -c, argv[0] is "-c" itself, so the document's path is argv[1].
  const RunResult result =
      run_shell("/usr/bin/python3 -c " +
                    shell_quoted("import json, sys; d = json.load(open(sys.argv[1]))\n" + script) +
                    " " + shell_quoted(document.string()),
                dir);
  fs::remove(document);
  return result;
}

std::string qad_command(const std::vector<std::string>& args, const std::string& env_prefix) {
  // The shell applies assignments from left to right, so a QAD_FILTER in env_prefix overrides this
  // one. env_prefix stays unquoted to be read as assignments.
  std::string command = "QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " + env_prefix + " " +
                        shell_quoted(QAD_BINARY);
  for (const std::string& arg : args) command += " " + shell_quoted(arg);
  return command;
}

RunResult run_qad(const std::vector<std::string>& args, const TempDir& dir,
                  const std::string& env_prefix) {
  return run_shell(qad_command(args, env_prefix), dir);
}

std::string save_db(const TempDir& dir, const std::string& name, const writer::Database& db) {
  const std::string path = dir.path(name);
  if (!writer::save(writer::write(db), path)) throw std::runtime_error("cannot save " + path);
  return path;
}

writer::Database one_text_field(const std::vector<std::string>& values) {
  writer::Database db;
  db.fields = {writer::Field::text("Text")};
  for (const std::string& value : values) db.records.push_back({value});
  return db;
}

std::vector<std::string> marked_values(std::string_view marks) {
  // From one byte to two words and one: texts shorter than a word, whole
  // words and words with a tail are tested in different ways.
  constexpr size_t kLongest = 17;
  std::vector<std::string> values;
  for (size_t length = 1; length <= kLongest; ++length) {
    for (const char mark : marks)
      for (size_t at = 0; at < length; ++at) {
        // For the mark "," and length 3: ",++", "+,+" and "++,".
        std::string value(length, '+');
        value[at] = mark;
        values.push_back(value);
      }
    for (const char near : std::string_view("+-!\x0B\x0C[]~ \x1F\x21"))
      values.push_back(std::string(length, near));
  }
  return values;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line end adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
  // and "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace qad::tool::testing
