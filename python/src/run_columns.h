// The runs of a file's records read at once, a thread each, into column
// values; the caller takes each run's values in file order as soon as that
// run is read, while later runs are still being read.
#ifndef QAD_PYTHON_PARALLEL_RUNS_H
#define QAD_PYTHON_PARALLEL_RUNS_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "column_values.h"
#include "database_reader.h"

namespace qad::python {

struct RunValues {
  std::vector<ColumnValues> columns;
  uint64_t rows = 0;
  std::string shortfall;  // see DatabaseReader::shortfall
};

class ParallelRuns {
 public:
  using MakeColumns = std::function<std::vector<ColumnValues>()>;

  // Starts reading each run of whole's file through a reader of its own.
  ParallelRuns(const host::FilterLibrary& filter, const DatabaseReader& whole, bool plain,
               const std::vector<host::RecordRun>& runs, MakeColumns make_columns);
  // Waits for the threads still reading.
  ~ParallelRuns();
  ParallelRuns(const ParallelRuns&) = delete;
  ParallelRuns& operator=(const ParallelRuns&) = delete;

  // Blocks until run i is read; rethrows what failed in it.
  RunValues& wait(size_t i);

 private:
  void read_run(size_t i);

  const host::FilterLibrary& filter_;
  const DatabaseReader& whole_;
  const bool plain_;
  const std::vector<host::RecordRun> runs_;
  const MakeColumns make_columns_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<RunValues> values_;
  std::vector<std::exception_ptr> failures_;
  std::vector<bool> done_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace qad::python

#endif  // QAD_PYTHON_PARALLEL_RUNS_H
