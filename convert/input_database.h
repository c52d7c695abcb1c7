// A database file opened for reading: the file, what the probe learnt of it,
// the view the filter reads (the file, or an overlay for plain values) and
// the filter's document over that view.
#ifndef QAD_TOOL_INPUT_DATABASE_H
#define QAD_TOOL_INPUT_DATABASE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "block_file.h"
#include "document.h"
#include "filter_library.h"
#include "options.h"
#include "plain_values.h"
#include "probe.h"
#include "recovery.h"

namespace qad::tool {

// One run of records read on its own: the file opened again, through the same
// overlay, with the records before the run cut out of what the filter sees.
class RunInput {
 public:
  host::Document& document() { return *document_; }

 private:
  friend class InputDatabase;
  host::BlockFilePtr file_;
  host::BlockFilePtr overlay_;
  host::BlockFilePtr splice_;
  std::unique_ptr<host::Document> document_;
};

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
  // database, truncated, no records. With run_bytes, the probe also cuts the
  // records into runs of about that many bytes. The input may be anything
  // InputSource reads.
  InputDatabase(const host::FilterLibrary& filter, const std::string& path, ValueMode values,
                uint32_t run_bytes = 0);
  InputDatabase(const host::FilterLibrary& filter, InputSource source, ValueMode values,
                uint32_t run_bytes = 0);
  // A damaged file as recover reads it: the plan's head, then the file; the
  // document reads the plan's records one at a time. source is what the
  // plan was made from.
  InputDatabase(const host::FilterLibrary& filter, InputSource source, ValueMode values,
                const host::RecoveryPlan& plan);

  // The input as messages name it.
  const std::string& path() const { return source_.name(); }
  const host::ProbeResult& probe() const { return probe_; }
  host::Document& document() { return *document_; }
  // What each row read needs before it is written: ISO dates and times for plain values.
  const host::PlainFinish& plain_finish() const { return plain_finish_; }

  // A record block the end of the file cuts, and its number among the
  // records read (1 for the first).
  struct Cut {
    host::CutRecord record;
    uint64_t number = 0;
  };
  const std::vector<Cut>& cut_records() const { return cut_; }

  // The code page asked for; for auto, the one the stored names and the
  // texts of the first records read best in, named on stderr.
  Encoding text_encoding(Encoding asked) const;

  // Opens one of the probe's runs; may be called from several threads at
  // once. Null when the run does not read as part of the whole file would
  // (its columns differ). Throws InputError.
  std::unique_ptr<RunInput> open_run(const host::RecordRun& run) const;

 private:
  // Opens a Document with open, naming the input when it is no database.
  std::unique_ptr<host::Document> open_document(
      const std::function<std::unique_ptr<host::Document>()>& open) const;
  void note_cut_record(BlockFile* file);
  // Where the run's records end in the file: where the next run starts.
  uint32_t end_of(const host::RecordRun& run) const;
  void probe_file(BlockFile* file, uint32_t run_bytes);
  void open_view(BlockFile* file, ValueMode values);

  const host::FilterLibrary& filter_;
  InputSource source_;
  host::BlockFilePtr file_;
  host::BlockFilePtr prefixed_;  // recover: the plan's head before the file
  host::BlockFilePtr overlay_;
  host::ProbeResult probe_;
  // Plain values or recovery; empty for a whole file of shown values.
  std::vector<host::BytePatch> patches_;
  host::PlainFinish plain_finish_;
  std::vector<Cut> cut_;
  const host::RecoveryPlan* plan_ = nullptr;  // recover: the plan read by
  std::unique_ptr<host::Document> document_;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_INPUT_DATABASE_H
