// A database named on the command line, opened for reading (OpenedDatabase):
// what the probe learnt of it and the filter's document over its view, with
// the tool's messages for what goes wrong.
#ifndef QAD_TOOL_INPUT_DATABASE_H
#define QAD_TOOL_INPUT_DATABASE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "block_file.h"
#include "document.h"
#include "filter_library.h"
#include "opened_database.h"
#include "options.h"
#include "plain_values.h"
#include "probe.h"
#include "recovery.h"

namespace qad::tool {

// The most bytes a database can hold: a position in its chain is 32 bits, so
// no byte past 4 GiB can be read.
inline constexpr uint64_t kLongestDatabase = UINT32_MAX;

// Where a database named on the command line is read from, for every
// command alike. A regular file is read where it is; standard input ("-"), a
// FIFO or a device cannot seek, so it is copied whole into a temporary file
// first, up to kLongestDatabase bytes. That file is unlinked at once and
// read again through /proc/self/fd, so nothing is left behind, even after a
// kill. Copies of an InputSource share the one temporary file.
class InputSource {
 public:
  // Throws InputError: cannot open, is a directory, cannot copy, longer
  // than a database can be.
  explicit InputSource(const std::string& name);

  // As messages name it: the path given, or "standard input".
  const std::string& name() const { return name_; }
  // A path that opens the database, as often as needed.
  const std::string& path() const { return path_; }
  // text with path() said as name(): for messages made from path().
  std::string named(std::string text) const;

 private:
  struct Copy;
  std::string name_;
  std::string path_;
  std::shared_ptr<const Copy> copy_;  // the temporary copy; null for a regular file
};

// "-": standard input.
bool is_standard_input(const std::string& name);
// The name of an input in messages: "standard input" for "-".
std::string input_name(const std::string& name);

class InputDatabase {
 public:
  // Throws InputError naming the input: cannot open, empty, not a
  // database, truncated, no records (DamagedError for a damaged database
  // the filter cannot open). With run_bytes, the probe also cuts the records
  // into runs of about that many bytes, walking the file on up to threads
  // threads. The input may be anything InputSource reads.
  InputDatabase(const host::FilterLibrary& filter, const std::string& path, ValueMode values,
                uint32_t run_bytes = 0);
  InputDatabase(const host::FilterLibrary& filter, InputSource source, ValueMode values,
                uint32_t run_bytes = 0, unsigned threads = 1);
  // A damaged file as recover reads it: the plan's head, then the file; the
  // document reads the plan's records one at a time. source is what the
  // plan was made from.
  InputDatabase(const host::FilterLibrary& filter, InputSource source, ValueMode values,
                std::shared_ptr<const host::RecoveryPlan> plan);

  // The input as messages name it.
  const std::string& path() const { return source_.name(); }
  const host::OpenedDatabase& opened() const { return *opened_; }
  const host::ProbeResult& probe() const { return opened_->probe(); }
  host::Document& document() { return opened_->document(); }
  // What each row read needs before it is written: ISO dates and times for plain values.
  const host::PlainFinish& plain_finish() const { return opened_->plain_finish(); }

  using Cut = host::OpenedDatabase::Cut;
  const std::vector<Cut>& cut_records() const { return opened_->cut_records(); }

  // The code page asked for; for auto, the one the stored names and the
  // texts of the first records read best in, named on stderr.
  Encoding text_encoding(Encoding asked) const;

  // Throws error, which opening the input (or a run of it) threw, as the
  // tool's error naming the input.
  [[noreturn]] void throw_as_tool_error(const host::OpenError& error) const;

 private:
  // What throw_as_tool_error says of error, naming the input.
  std::string refusal_text(const host::OpenError& error) const;
  std::unique_ptr<host::OpenedDatabase> open(const host::FilterLibrary& filter,
                                             const host::OpenSettings& settings) const;

  InputSource source_;
  std::unique_ptr<host::OpenedDatabase> opened_;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_INPUT_DATABASE_H
