// Reading ahead of SQLite: the runs of a whole file read on worker threads,
// each through its own view of the file and with a decoder of its own, and
// handed over in file order, so that SQLite gets the rows one thread would
// give without waiting on the filter. At most a few runs are held at once.
#ifndef QAD_SQLITE_RUNS_AHEAD_H
#define QAD_SQLITE_RUNS_AHEAD_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cells.h"
#include "encoding.h"
#include "opened_database.h"

namespace qad::sqlite {

// Adds a row of the filter's values to the cells, with the decoder given.
using RowDecode = std::function<void(host::Row&, CellRows&, tool::Decoder&)>;

class RunsAhead {
 public:
  struct Run {
    CellRows rows;
    uint64_t first_record = 0;  // of the file, 0 for the first
    bool apart = true;          // false: the run does not read apart
    std::exception_ptr error;
  };

  // Rows of width cells, of the columns marked in read (every column when
  // empty): the filter's values of the others are not filled in.
  RunsAhead(const host::OpenedDatabase& opened, size_t width, std::vector<bool> read,
            tool::Encoding encoding, RowDecode decode, unsigned threads);
  ~RunsAhead();  // stops the workers once their runs are read
  RunsAhead(const RunsAhead&) = delete;
  RunsAhead& operator=(const RunsAhead&) = delete;

  // The next run in file order, swapped into run, whose rows are kept for
  // the workers to fill again (freeing them here would take SQLite's
  // thread); false when none is left. Rethrows a worker's failure.
  bool next(Run& run);

 private:
  void work();
  void read_run(size_t index, Run& run, tool::Decoder& decoder) const;

  const host::OpenedDatabase& opened_;
  size_t width_;
  std::vector<bool> read_;
  tool::Encoding encoding_;
  RowDecode decode_;
  size_t window_;  // runs read and not yet handed over, at most
  std::mutex mutex_;
  std::condition_variable run_read_;  // SQLite's thread waits on it for the next run
  std::condition_variable room_;      // the workers wait on it for a run to read
  size_t next_claim_ = 0;
  size_t next_handed_ = 0;
  bool stopping_ = false;
  std::map<size_t, Run> ready_;
  std::vector<CellRows> spare_;  // rows handed back, at most window_
  std::vector<std::thread> workers_;
};

}  // namespace qad::sqlite

#endif  // QAD_SQLITE_RUNS_AHEAD_H
