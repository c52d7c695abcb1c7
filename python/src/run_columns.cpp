#include "run_columns.h"

namespace qad::python {

ParallelRuns::ParallelRuns(const host::FilterLibrary& filter, const DatabaseReader& whole,
                           bool plain, const std::vector<host::RecordRun>& runs,
                           MakeColumns make_columns)
    : filter_(filter),
      whole_(whole),
      plain_(plain),
      runs_(runs),
      make_columns_(std::move(make_columns)),
      values_(runs.size()),
      failures_(runs.size()),
      done_(runs.size(), false) {
  for (size_t i = 0; i < runs_.size(); ++i) threads_.emplace_back([this, i] { read_run(i); });
}

ParallelRuns::~ParallelRuns() { threads_.clear(); }

void ParallelRuns::read_run(size_t i) {
  RunValues values;
  std::exception_ptr failure;
  try {
    ReaderOptions options;
    options.plain = plain_;
    options.run = runs_[i];
    options.probe = &whole_.probe();
    DatabaseReader reader(filter_, whole_.path(), options);
    values.columns = make_columns_();
    values.rows = reader.read(runs_[i].records, [&](host::Row& row) {
      for (size_t c = 0; c < values.columns.size(); ++c) values.columns[c].add(row[c]);
    });
    values.shortfall = reader.shortfall();
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    values_[i] = std::move(values);
    failures_[i] = failure;
    done_[i] = true;
  }
  finished_.notify_all();
}

RunValues& ParallelRuns::wait(size_t i) {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return done_[i]; });
  if (failures_[i]) std::rethrow_exception(failures_[i]);
  return values_[i];
}

}  // namespace qad::python
