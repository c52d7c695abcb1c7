// The runs of a file's records read at once (host::ParallelRuns), a thread
// each, into column values; the caller takes each run's values in file order
// as soon as that run is read, while later runs are still being read.
#ifndef QAD_PYTHON_RUN_COLUMNS_H
#define QAD_PYTHON_RUN_COLUMNS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "column_values.h"
#include "database_reader.h"
#include "parallel_runs.h"

namespace qad::python {

struct RunValues {
  std::vector<ColumnValues> columns;
  uint64_t rows = 0;
  std::string shortfall;  // see DatabaseReader::shortfall
  // The rest of the file read as one from this run on: no run follows.
  bool rest = false;
};

class RunColumns {
 public:
  using MakeColumns = std::function<std::vector<ColumnValues>()>;

  // Starts reading runs (whole's probe's) of whole's file, each through a
  // view of its own; whole is not read meanwhile. Only the columns marked in
  // fields are filled in (empty: all of them); the others are null.
  RunColumns(DatabaseReader& whole, const std::vector<host::RecordRun>& runs,
             std::vector<bool> fields, MakeColumns make_columns);

  // Blocks until run i is read; rethrows what failed in it. A run that does
  // not read apart is read here, with every run after it, from whole.
  RunValues& wait(size_t i);
  // Done with run i's values: its slot takes a later run.
  void taken(size_t i) { reading_.taken(i); }

 private:
  RunValues& read_rest(size_t from);

  DatabaseReader& whole_;
  const std::vector<host::RecordRun>& runs_;
  const std::vector<bool> fields_;
  const MakeColumns make_columns_;
  RunValues rest_;
  host::ParallelRuns<RunValues> reading_;  // last: its threads stop before the rest goes
};

}  // namespace qad::python

#endif  // QAD_PYTHON_RUN_COLUMNS_H
