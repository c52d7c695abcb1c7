// The runs of a database's records (ProbeResult::runs) read on several
// threads, each run through a view of its own (OpenedDatabase::open_run),
// and handed to the caller in file order as soon as each is read. Workers
// read ahead of the run being taken by a window of a few runs a thread, so
// the memory held is bounded by the thread count, whatever the file's size.
#ifndef QAD_HOST_PARALLEL_RUNS_H
#define QAD_HOST_PARALLEL_RUNS_H

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "document.h"
#include "opened_database.h"
#include "probe.h"

namespace qad::host {

// Runs read ahead of the one being taken, per thread, unless the caller
// asks for another window.
inline constexpr size_t kRunsAheadPerJob = 2;

// The workers that read runs: jobs, at least one, and no more than there
// are runs to give them.
inline size_t workers_for_runs(unsigned jobs, size_t runs) {
  return std::clamp<size_t>(jobs, 1, std::max<size_t>(runs, 1));
}

// Marks the calling worker thread as throughput work, so that a worker woken
// for a freed slot does not preempt the one thread taking the runs in order,
// whose pace is the whole run's. Its share of the CPUs against other
// programs stays as it was. Only a hint: a system that refuses it runs the
// same, only less smoothly.
void yield_to_the_taker_on_wake_up();

// The order of the runs between the workers and the one taker: which run a
// worker reads next, when its slot is free, and when the taker may have it.
class RunWindow {
 public:
  RunWindow(size_t runs, size_t window);

  size_t slots() const { return ready_.size(); }
  // The next run to read, once its slot is free; nullopt when none is left
  // or after a stop.
  std::optional<size_t> next_to_read();
  // The run at index is read (apart: through a view of its own; otherwise
  // it does not read apart and holds nothing).
  void read(size_t index, bool apart);

  enum class Taken : uint8_t { Ready, NotApart, Stopped };
  // Waits until the run at index is read, or a stop.
  Taken wait_read(size_t index);
  // The taker is done with the run at index: its slot is free.
  void taken(size_t index);

  // Stops every thread. Only the first stop says why (null: a stop without
  // failure); what fails after it, in threads already stopping, is not kept.
  void stop(std::exception_ptr failure);
  std::exception_ptr failure();

 private:
  size_t slot(size_t index) const { return index % ready_.size(); }

  const size_t runs_;
  std::mutex mutex_;
  std::condition_variable read_;
  std::vector<bool> ready_;
  std::vector<bool> apart_;
  // A worker waits on its run's slot; at most one worker waits on a slot, as
  // there are no more workers than slots.
  std::vector<std::condition_variable> room_;
  size_t next_ = 0;
  size_t taken_ = 0;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

// Result: what one run's records become (a text, column values); it is
// default-constructible, and each slot keeps its Result from run to run, so
// that a reader may reuse its buffers.
template <typename Result>
class ParallelRuns {
 public:
  // Reads the run's records from document (the run's own, which goes on
  // past the run) into result, which holds what an earlier run left in the
  // slot: set all of it. Called on a worker thread.
  using ReadRun = std::function<void(const RecordRun& run, Document& document, Result& result)>;
  // Makes the reader of one worker (numbered from 0), on that worker's thread.
  using MakeReader = std::function<ReadRun(size_t worker)>;

  // Starts up to jobs workers reading runs, which must be opened's probe's
  // and outlive this; each worker at most runs_ahead_per_job runs ahead of
  // the taker (at least one).
  ParallelRuns(const OpenedDatabase& opened, const std::vector<RecordRun>& runs, unsigned jobs,
               MakeReader make_reader, size_t runs_ahead_per_job = kRunsAheadPerJob)
      : opened_(opened),
        runs_(runs),
        window_(runs.size(),
                workers_for_runs(jobs, runs.size()) * std::max<size_t>(runs_ahead_per_job, 1)),
        results_(window_.slots()),
        make_reader_(std::move(make_reader)) {
    const size_t workers = workers_for_runs(jobs, runs.size());
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this, i] { work(i); });
  }
  // Stops the workers and waits for them.
  ~ParallelRuns() { stop(); }
  ParallelRuns(const ParallelRuns&) = delete;
  ParallelRuns& operator=(const ParallelRuns&) = delete;

  // The result of the run at index once it is read, until taken(index);
  // runs are waited for in order, from 0. Null when the run does not read
  // apart (or after stop()): the workers have stopped then, and the caller
  // reads the rest of the file as one. Rethrows a worker's failure once
  // every worker has stopped.
  Result* wait(size_t index) {
    if (window_.wait_read(index) == RunWindow::Taken::Ready)
      return &results_[index % results_.size()];
    stop();
    if (const std::exception_ptr failure = window_.failure()) std::rethrow_exception(failure);
    return nullptr;
  }
  void taken(size_t index) { window_.taken(index); }

  // Stops the workers and waits for them; what they read is dropped.
  void stop() {
    window_.stop(nullptr);
    threads_.clear();
  }

 private:
  void work(size_t worker) {
    try {
      yield_to_the_taker_on_wake_up();
      const ReadRun read = make_reader_(worker);
      while (const std::optional<size_t> index = window_.next_to_read()) {
        const RecordRun& run = runs_[*index];
        const std::unique_ptr<OpenedRun> opened = opened_.open_run(run);
        if (opened) read(run, opened->document(), results_[*index % results_.size()]);
        window_.read(*index, opened != nullptr);
      }
    } catch (...) {
      window_.stop(std::current_exception());
    }
  }

  const OpenedDatabase& opened_;
  const std::vector<RecordRun>& runs_;
  RunWindow window_;
  // A slot's result belongs to the worker given its run until it is read,
  // then to the taker until taken: the window's lock hands it over.
  std::vector<Result> results_;
  const MakeReader make_reader_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace qad::host

#endif  // QAD_HOST_PARALLEL_RUNS_H
