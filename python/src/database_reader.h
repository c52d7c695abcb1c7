// One database file opened for the Python binding (host::OpenedDatabase),
// read a batch of records at a time. A reader may also cover one run of the
// file's records, read through a view that cuts out the records before it,
// so that a large file reads in pieces. A damaged file opened to be
// recovered is read as qad recover reads it: the plan's head, then the
// records found by the chain and by the scan, in file order, on one thread.
#ifndef QAD_PYTHON_DATABASE_READER_H
#define QAD_PYTHON_DATABASE_READER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "document.h"
#include "filter_library.h"
#include "opened_database.h"
#include "probe.h"
#include "recovery.h"

namespace qad::python {

// The file is not a database the filter can read (or holds no records).
class NotADatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's structure is damaged: records may be missing.
class DamagedError : public std::runtime_error {
 public:
  DamagedError(const std::string& message, std::optional<uint64_t> offset, std::string finding)
      : std::runtime_error(message), offset(offset), finding(std::move(finding)) {}
  std::optional<uint64_t> offset;  // where the damage lies, when it is known
  std::string finding;
};

struct ReaderOptions {
  bool plain = true;  // plain display settings rather than the file's own
  // The records to read; all of them when empty.
  std::optional<host::RecordRun> run;
  // Where the run's records end (the next run's start), for a reader of one
  // run opened without run_bytes; 0: the end of the file.
  uint32_t run_end = 0;
  // With run_bytes, the probe also cuts the records into runs of about that
  // many bytes of the file (see runs()).
  uint32_t run_bytes = 0;
  // Probe the file's head alone (host::probe_head): for its columns, not for
  // reading its records, whose count and damage it does not know.
  bool head_only = false;
  // Read a damaged file through its recovery plan instead of refusing it.
  bool recover = false;
  // With recover: a whole database of the same structure, whose fields,
  // names and settings read the records; empty for the file's own.
  std::string like;
  // With recover: the plan a reader of the same damaged file made already;
  // the file is then neither probed nor planned again.
  std::shared_ptr<const host::RecoveryPlan> plan;
};

// "12 records read, 15 in the block chain": rows read against the records
// expected where the chain (or a run of it) said.
std::string shortfall_text(uint64_t read, uint64_t expected, const char* where);

// Runs read; a read the system refuses while records are read is thrown
// again naming path, as one met while opening is.
void naming_read_failures(const std::string& path, const std::function<void()>& read);

class DatabaseReader {
 public:
  // Throws std::system_error (cannot open the file or the copy to read it
  // like), NotADatabaseError (also: nothing to recover), DamagedError (for
  // any damage the probe found, unless options.recover; a copy to read it
  // like that is damaged itself).
  DatabaseReader(const host::FilterLibrary& filter, const std::string& path,
                 const ReaderOptions& options);
  ~DatabaseReader();
  DatabaseReader(const DatabaseReader&) = delete;
  DatabaseReader& operator=(const DatabaseReader&) = delete;

  const std::string& path() const { return opened_->path(); }
  const host::OpenedDatabase& opened() const { return *opened_; }
  // For a recovered file, the records are those of the plan.
  const host::ProbeResult& probe() const { return opened_->probe(); }
  // Set when the file is read through a recovery plan.
  const std::shared_ptr<const host::RecoveryPlan>& recovery_plan() const { return opened_->plan(); }
  const std::vector<host::Column>& columns() const { return document_->columns(); }
  // The records this reader covers: the run's, or the file's.
  uint64_t expected_rows() const;

  // Hands the next records, at most max_rows of them, to on_row; returns the
  // number handed over (0 once every record has been read). The Row may be
  // swapped out; it is refilled for the next record.
  uint64_t read(uint64_t max_rows, const std::function<void(host::Row&)>& on_row);
  // Passes over the next count records.
  void skip_records(uint64_t count);
  // From the next record on, only the columns marked (by position) are
  // filled in, the others left unread by the filter; empty: every column.
  void fill_only(std::vector<bool> columns) { document_->fill_only(std::move(columns)); }

  bool done() const { return done_; }
  uint64_t rows_read() const { return rows_read_; }
  // Once done: why the rows read differ from the records the chain holds;
  // empty when they agree.
  std::string shortfall() const;

 private:
  void open_run(const host::RecordRun& run, uint32_t end);

  std::unique_ptr<host::OpenedDatabase> opened_;
  std::unique_ptr<host::OpenedRun> apart_;  // a run read through a view of its own
  host::Document* document_ = nullptr;      // the run's or the file's
  std::optional<host::RecordRun> run_;
  uint64_t rows_read_ = 0;
  bool done_ = false;
};

// What opening threw, as the errors DatabaseReader throws.
[[noreturn]] void throw_as_python_error(const host::OpenError& error);

}  // namespace qad::python

#endif  // QAD_PYTHON_DATABASE_READER_H
