// An output that never destroys. A regular file (or a new one) is complete or
// not there: written under a temporary name in its own directory, flushed to
// disk and renamed over the target only on commit. A symbolic link is kept,
// and the file it names is replaced. A device, FIFO or socket is written in
// place, as shell redirection would. An output that is one of the inputs is
// refused before anything is written.
#ifndef QAD_TOOL_OUTPUT_FILE_H
#define QAD_TOOL_OUTPUT_FILE_H

#include <sys/types.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qad::tool {

// "-" names standard output, as does no output at all.
bool is_standard_output(const std::string& path);

// A file as the system knows it, after following links.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity_of(const std::string& path);

// Throws OutputError when output names the same file as input.
void refuse_writing_over(const std::string& output, const std::string& input,
                         const std::optional<FileIdentity>& input_identity);

// Holds SIGINT, SIGTERM and SIGHUP off every thread and hands them to one
// thread that removes the temporary files still open, then ends the process
// by the signal. Call it in main before any thread starts; an OutputFile
// calls it too, for callers that did not.
void hold_interrupts_for_cleanup();

class OutputFile {
 public:
  // Checks the target against input and prepares the write; throws
  // OutputError.
  OutputFile(const std::string& target, const std::string& input);
  // Removes the temporary file unless committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A path to write the whole output to, for writers that open the file
  // themselves (SQLite). For a target written in place, a temporary file in
  // the temporary directory, copied to the target on commit.
  const std::string& temp_path();
  // A stream on the output, opened on first use.
  std::ostream& stream();
  // Flushes, and for a replaced file gives it its mode, forces it to disk,
  // renames it over the target and forces the directory; throws
  // OutputError.
  void commit();

 private:
  void create_temp(const std::string& directory, const std::string& base);
  void commit_in_place();
  void commit_replacing();

  std::string target_;    // as given, for messages
  std::string resolved_;  // the file written: links followed
  bool in_place_ = false;
  mode_t mode_ = 0;  // the mode the file written ends up with
  std::string temp_path_;
  std::ofstream stream_;
  bool committed_ = false;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_OUTPUT_FILE_H
