// An output that never destroys. A regular file (or a new one) is complete or
// not there: written under a temporary name in its own directory, flushed to
// disk and renamed over the target only on commit. A symbolic link is kept,
// and the file it names is replaced. A device, FIFO or socket is written in
// place, as shell redirection would. Each command names the files it reads
// and writes in one FilePlan before it writes anything: an output that is
// one of the inputs, or the file of another output, is refused there.
#ifndef QAD_TOOL_OUTPUT_FILE_H
#define QAD_TOOL_OUTPUT_FILE_H

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace qad::tool {

// "-" names standard output, as does no output at all.
bool is_standard_output(const std::string& path);

// A file as the system knows it, after following links.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity_of(const std::string& path);

// The files one command reads and the files it writes, named before anything
// is written. A file an output would destroy (a regular file or a block
// device; a FIFO, terminal or other character device is a stream, written
// in place) is compared by device and inode, links followed: an output may
// be none of the inputs, and no two outputs the same file, whether it exists
// yet or not. Standard output counts as an output of the command that
// writes there.
class FilePlan {
 public:
  // An input as given ("-": standard input). One that cannot be found is
  // left for its reading to report.
  void add_input(const std::string& name);
  // An output as given ("-" or empty: standard output), option naming it in
  // messages ("-o", "--map"). Throws OutputError when it is an input or the
  // file of an output added before.
  void add_output(const std::string& target, const std::string& option);
  // Standard output, for a command that writes there whatever its options.
  void add_standard_output() { add_output("-", {}); }
  // Throws OutputError when target is one of the inputs.
  void refuse_input(const std::string& target) const;
  // Whether path is the file of one of the outputs.
  bool writes_to(const std::string& path) const;

 private:
  void refuse_input(const FileIdentity& file, const std::string& what) const;

  std::map<FileIdentity, std::string> inputs_;          // their names
  std::map<FileIdentity, std::string> outputs_;         // the options naming them
  std::map<std::string, std::string> outputs_to_make_;  // by path; the options naming them
};

// Holds SIGINT, SIGTERM and SIGHUP off every thread and hands them to one
// thread that removes the temporary files still open, then ends the process
// by the signal. The tool calls it in main before any thread starts; a
// program that handles its own signals (the Python interpreter) does not, and
// an interrupt that ends it may then leave a temporary file, never a partial
// output under the output's name. While a temporary file is open, a
// pipe whose reader went away does not kill the process either: the write
// fails with EPIPE, and the output fails as any write error fails it.
void hold_interrupts_for_cleanup();

// A stream buffer on a file descriptor, which it owns. On a regular file
// not opened to append, every write but the last ends at a multiple of
// kWriteBlock from the file's start: the page cache takes a write that begins
// or ends inside one of its large pages at about a third more of its time,
// and runs of records end anywhere. For a file that is forced to disk at the
// end (write_back) it asks the system to start writing back each piece once
// written, so that the disk takes the output while it is being made and the
// flush at the end has little left. A failed call leaves errno as its
// reason, and the stream makes no call after it.
class FileBuffer : public std::streambuf {
 public:
  static constexpr size_t kWriteBlock = 256 * 1024;

  FileBuffer(int fd, bool write_back);
  ~FileBuffer() override;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  // Writes what is held and closes; false when a write or the close failed.
  bool close();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  bool write_held();
  // Writes what is held and then count bytes, in one call where it can.
  bool write_held_and(const char* bytes, size_t count);
  // Holds from the start of held_ up to the next block's start in the file.
  void hold_anew();
  void start_write_back();
  // Asks the file system for the file's room ahead of a write of count bytes.
  void make_room_for(size_t count);
  void give_back_unused_room();

  int fd_;
  bool write_back_;
  bool failed_ = false;
  // The file's offset where the first byte went, when writes are kept to
  // whole blocks.
  std::optional<uint64_t> blocks_from_;
  std::vector<char> held_;
  uint64_t written_ = 0;       // bytes given to the system
  uint64_t written_back_ = 0;  // of those, the ones whose write-back was started
  bool reserving_ = true;      // until the file system refuses room ahead
  uint64_t reserved_to_ = 0;   // the file's offset its room was asked up to
};

// Standard output as the stream of rows: a regular file behind it gets its
// rows in whole blocks as a file given with -o does (FileBuffer); a pipe, a
// terminal or a file opened to append gets them through std::cout. What is
// held is written when it goes, as std::cout's would be at the exit.
class StandardOutput {
 public:
  StandardOutput();
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  std::ostream& stream() { return buffer_ ? own_ : std::cout; }

 private:
  std::unique_ptr<FileBuffer> buffer_;
  std::ostream own_{nullptr};
};

class OutputFile {
 public:
  // Checks the target against the plan's inputs and prepares the write;
  // throws OutputError. The target should be one of the plan's outputs.
  OutputFile(const std::string& target, const FilePlan& plan);
  // Removes the temporary file unless it was put in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // An open, empty regular file to write the whole output to, at offsets
  // from 0, for writers that need to go back in it (SQLite, XLSX); it stays
  // this object's. For a target written in place, a temporary file in the
  // temporary directory that has no name at all, copied to the target on
  // commit. A temporary file is only ever used through its descriptor,
  // never opened again by name: whoever may write to its directory could
  // have put something else there in the meantime.
  int temp_file();
  // A stream on the output, opened on first use.
  std::ostream& stream();
  // Flushes, and for a replaced file gives it its mode, forces it to disk,
  // renames it over the target and forces the directory; throws
  // OutputError.
  void commit();

 private:
  void create_named_temp(const std::string& directory, const std::string& base);
  void create_unnamed_temp();
  void close_temp_stream();
  void commit_in_place();
  void commit_replacing();

  std::string target_;    // as given, for messages
  std::string resolved_;  // the file written: links followed
  bool in_place_ = false;
  mode_t mode_ = 0;        // the mode the file written ends up with
  std::string temp_path_;  // the temporary file beside the target; empty for none or no name
  int temp_fd_ = -1;
  std::ofstream place_stream_;  // in place: the target itself
  std::unique_ptr<FileBuffer> temp_buffer_;
  std::ostream temp_stream_{nullptr};
};

}  // namespace qad::tool

#endif  // QAD_TOOL_OUTPUT_FILE_H
