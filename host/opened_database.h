// The one way a front end opens a database file for reading: the file, the
// probe, for a damaged file read on purpose the recovery plan and its view,
// the overlay that shows plain values and hides the records that are not
// rows, and the filter's document over it all. The texts stay in the file's
// code page: decoding them is the front end's.
#ifndef QAD_HOST_OPENED_DATABASE_H
#define QAD_HOST_OPENED_DATABASE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "block_file.h"
#include "document.h"
#include "filter_library.h"
#include "plain_values.h"
#include "probe.h"
#include "recovery.h"

namespace qad::host {

struct OpenSettings {
  bool plain = true;       // plain values (plain_values.h) rather than shown ones
  bool recover = false;    // a damaged file is read through a recovery plan
  std::string like;        // with recover: a whole copy that lends its structure
  uint32_t run_bytes = 0;  // when not 0, the probe cuts a whole file into runs
  unsigned threads = 1;    // with run_bytes: the threads the probe may walk the chain on
  // The head of the file probed alone (probe_head): for its columns, not for
  // reading its records, whose count and damage it does not know.
  bool head_only = false;
  // Runs and second passes (open_run, open_again) read the file through a
  // read_ahead view (block_file.h): for a reader that reads them whole and
  // wants few system calls more than few bytes.
  bool read_ahead = false;
  // A plan made already for this file: the file is read through it, whole
  // or not, and neither probed nor planned again.
  std::shared_ptr<const RecoveryPlan> plan;
};

// What an OpenError knows beside its message, for a front end to say it in
// its own words.
struct OpenFacts {
  std::string file = {};      // the file concerned: the one opened or the copy to read it like
  std::error_code code = {};  // CannotRead: the system's reason, when it gave one
  // The probe refused the file (its status is not Database): why.
  std::optional<ProbeStatus> status = {};
  std::string problem = {};
  // Damaged: the first damage found, and where, when it is known.
  std::string finding = {};
  std::optional<uint64_t> offset = {};
};

// Why a file could not be opened; what() is one line naming the file.
class OpenError : public std::runtime_error {
 public:
  enum class Kind : uint8_t {
    CannotRead,    // missing, a directory, unreadable
    NotADatabase,  // empty, not a database, no records, nothing to recover
    Damaged,       // a damaged database the filter cannot open without recovery
  };
  OpenError(Kind kind, const std::string& message, OpenFacts facts = {})
      : std::runtime_error(message), kind_(kind), facts_(std::move(facts)) {}
  Kind kind() const { return kind_; }
  const OpenFacts& facts() const { return facts_; }

 private:
  Kind kind_;
  OpenFacts facts_;
};

// One run of records (ProbeResult::runs) read on its own: the file opened
// again, through the same overlay, with the records before the run cut out
// of what the filter sees. Its document goes on past the run: read the
// run's records, no more. Also the whole file opened again (open_again).
class OpenedRun {
 public:
  Document& document() { return *document_; }

 private:
  friend class OpenedDatabase;
  BlockFilePtr file_;
  BlockFilePtr ahead_;
  BlockFilePtr prefixed_;
  BlockFilePtr overlay_;
  BlockFilePtr splice_;
  std::unique_ptr<Document> document_;
};

class OpenedDatabase {
 public:
  // Throws OpenError. A damaged file that the filter opens is opened all
  // the same, whole or not: damage_summary() says what is wrong, and the
  // front end decides whether it reads on.
  OpenedDatabase(const FilterLibrary& filter, const std::string& path,
                 const OpenSettings& settings = {});
  ~OpenedDatabase();
  OpenedDatabase(const OpenedDatabase&) = delete;
  OpenedDatabase& operator=(const OpenedDatabase&) = delete;

  const std::string& path() const { return path_; }
  // For a recovered file: the view's structure with the plan's records and
  // the damage found.
  const ProbeResult& probe() const { return probe_; }
  Document& document() { return *document_; }
  const PlainFinish& plain_finish() const { return plain_finish_; }
  // Read through a recovery plan (one was given, or recover was asked for
  // and the file is damaged).
  bool recovered() const { return plan_ != nullptr; }
  const std::shared_ptr<const RecoveryPlan>& plan() const { return plan_; }

  // One sentence naming the first damage and how many more were found,
  // "damaged: ... (and 2 more)" (damage_sentence); empty for a whole file.
  std::string damage_summary() const;

  // A record block cut short, by the end of the file or by damage inside
  // it, and its number among the rows (1 for the first): its fields past its
  // intact bytes are read empty.
  struct Cut {
    CutRecord record;
    uint64_t number = 0;
  };
  const std::vector<Cut>& cut_records() const { return cut_; }

  // The file opened again through the same view, reading from the first
  // record: for a second pass (a sample of the texts) that leaves
  // document() as it is; may be called from several threads at once.
  std::unique_ptr<OpenedRun> open_again() const;

  // Where each record that is a row starts in the view, in the order the
  // document hands them over: the chain's record blocks less those that are
  // not rows, or the plan's. Walks the chain's headers; throws OpenError
  // when a read of them is refused.
  std::vector<uint32_t> record_positions() const;

  // Opens one of the probe's runs (asked for with run_bytes); may be called
  // from several threads at once. Null when the run does not read as part
  // of the whole file would (its columns differ). Throws OpenError.
  std::unique_ptr<OpenedRun> open_run(const RecordRun& run) const;
  // The same for a run whose end (where the next run starts) the caller
  // knows: a reader of one run, opened without the probe's runs.
  std::unique_ptr<OpenedRun> open_run(const RecordRun& run, uint32_t end) const;

 private:
  ProbeResult probe_of(BlockFile* file, const OpenSettings& settings) const;
  std::vector<CutRecord> cut_records_of(BlockFile* file) const;
  void open_recovered(const OpenSettings& settings);
  void open_view(BlockFile* file, bool plain, std::vector<BytePatch> patches);
  // The file (read ahead, when the settings ask), then for a recovered file
  // the plan's head before it, then the overlay: the view the document
  // reads, built into opened.
  BlockFile* view_into(OpenedRun& opened, std::vector<BytePatch> patches) const;
  std::unique_ptr<Document> open_document(BlockFile* view) const;
  // Where the run's records end in the file: where the next run starts.
  uint32_t end_of(const RecordRun& run) const;

  const FilterLibrary& filter_;
  std::string path_;
  bool read_ahead_ = false;  // of the settings: runs read through a read_ahead view
  BlockFilePtr file_;
  std::shared_ptr<const RecoveryPlan> plan_;
  BlockFilePtr prefixed_;  // recover: the plan's head before the file
  BlockFilePtr overlay_;
  BlockFile* view_ = nullptr;       // what the document reads
  std::vector<BytePatch> patches_;  // the overlay's: plain values, recovery
  ProbeResult probe_;
  PlainFinish plain_finish_;
  std::vector<Cut> cut_;
  std::unique_ptr<Document> document_;
};

}  // namespace qad::host

#endif  // QAD_HOST_OPENED_DATABASE_H
