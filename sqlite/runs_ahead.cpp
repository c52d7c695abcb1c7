/*
 * Worker threads claim run indexes in rising order under one mutex, read and decode each run with
 * the lock released, and park the result in a map keyed by index. next() takes runs out strictly
 * by index, so the caller sees file order however the threads finish. The gap between claims and
 * handed-over runs is bounded by window_, and emptied row buffers travel back to the workers
 * through spare_. A worker's exception is stored in its run and surfaces when next() reaches that
 * run.
 */
#include "runs_ahead.h"

#include <utility>

namespace qad::sqlite {
namespace {

// Runs read ahead for each worker: enough that a worker finds its next run
// while SQLite takes the ones before, few enough that memory stays flat.
constexpr size_t kRunsPerWorker = 2;

}  // namespace

RunsAhead::RunsAhead(const host::OpenedDatabase& opened, size_t width, std::vector<bool> read,
                     tool::Encoding encoding, RowDecode decode, unsigned threads)
    : opened_(opened),
      width_(width),
      read_(std::move(read)),
      encoding_(encoding),
      decode_(std::move(decode)),
      window_(kRunsPerWorker * threads) {
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

RunsAhead::~RunsAhead() {
  {
    // Setting the flag under the mutex keeps a worker that has just tested it from going to sleep
    // after the notify and never waking for join().
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void RunsAhead::work() {
  const size_t runs = opened_.probe().runs.size();
  std::exception_ptr failure;
  std::unique_ptr<tool::Decoder> decoder;
  try {
    decoder = std::make_unique<tool::Decoder>(encoding_);
  } catch (...) {
    failure = std::current_exception();
  }
  for (;;) {
    size_t index = 0;
    Run run;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // With 4 threads window_ is 8: before the first next(), runs 0 to 7 can be claimed and run 8
      // has to wait.
      room_.wait(lock, [&] {
        return stopping_ || next_claim_ >= runs || next_claim_ < next_handed_ + window_;
      });
      if (stopping_ || next_claim_ >= runs) return;
      index = next_claim_++;
      if (!spare_.empty()) {
        std::swap(run.rows, spare_.back());
        spare_.pop_back();
      }
    }
    if (failure) {
      // A worker without a decoder still claims runs and marks them failed; otherwise next() would
      // wait forever for an index nobody delivers.
      run.error = failure;
    } else {
      try {
        read_run(index, run, *decoder);
      } catch (...) {
        run.error = std::current_exception();
      }
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ready_.emplace(index, std::move(run));
    }
    run_read_.notify_one();
  }
}

void RunsAhead::read_run(size_t index, Run& run, tool::Decoder& decoder) const {
  const host::RecordRun& wanted = opened_.probe().runs[index];
  run.first_record = wanted.first_record;
  run.rows.clear(width_);
  const std::unique_ptr<host::OpenedRun> opened = opened_.open_run(wanted);
  if (!opened) {
    run.apart = false;
    return;
  }
  // The callback below counts a row only after adding it, so a run of 0 records has to leave
  // before the first one is read.
  if (wanted.records == 0) return;
  opened->document().fill_only(read_);
  opened->document().read_rows([&](host::Row& values) {
    decode_(values, run.rows, decoder);
    return run.rows.count() < wanted.records;
  });
}

bool RunsAhead::next(Run& run) {
  const size_t runs = opened_.probe().runs.size();
  std::unique_lock<std::mutex> lock(mutex_);
  if (next_handed_ >= runs) return false;
  run_read_.wait(lock, [&] { return ready_.count(next_handed_) != 0; });
  auto found = ready_.find(next_handed_);
  // The old rows must move out before the assignment below overwrites them.
  if (spare_.size() < window_) spare_.push_back(std::move(run.rows));
  run = std::move(found->second);
  ready_.erase(found);
  ++next_handed_;
  lock.unlock();
  room_.notify_one();  // one more run may be read ahead
  if (run.error) std::rethrow_exception(run.error);
  return true;
}

}  // namespace qad::sqlite
