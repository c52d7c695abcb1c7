#include "parallel_rows.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encoding.h"
#include "row_pump.h"
#include "timeline.h"

namespace qad::tool {
namespace {

// Runs formatted ahead of the one being written, per thread: the memory held
// is bounded by the thread count, whatever the file's size.
constexpr size_t kRunsAheadPerJob = 2;
// A run's text is about as long as its bytes in the file: room for more
// spares a fresh buffer its regrowths.
constexpr size_t kRunRoom = kRunBytes + kRunBytes / 2;

// A run's text is written into the string its slot kept from the run before,
// so that the threads reuse the same few buffers from the first run to the last.
struct FormattedRun {
  std::string text;
  uint64_t rows = 0;
  uint64_t replaced = 0;  // bytes of the run written as U+FFFD
  bool ready = false;
  bool apart = true;  // false: the run does not read apart; the text is empty
};

// Hands out run numbers to the workers and the formatted runs, in order, to
// the writer. A worker may run ahead of the writer by the window's size.
class RunQueue {
 public:
  RunQueue(size_t runs, size_t window) : runs_(runs), slots_(window), room_(window) {}

  struct Work {
    size_t index;
    std::string buffer;  // empty, with the room of the slot's last run
  };

  // The next run to format, once its slot is free; nullopt when none is left
  // or after a failure.
  std::optional<Work> next_to_format() {
    std::unique_lock lock(mutex_);
    if (stopped_ || next_ == runs_) return std::nullopt;
    const size_t index = next_++;
    room_[index % slots_.size()].wait(lock,
                                      [&] { return stopped_ || index < written_ + slots_.size(); });
    if (stopped_) return std::nullopt;
    return Work{index, std::move(slot(index).text)};
  }

  void formatted(size_t index, FormattedRun run) {
    run.ready = true;
    {
      std::lock_guard lock(mutex_);
      slot(index) = std::move(run);
    }
    ready_.notify_all();
  }

  // The run at index once it is formatted, until written(index); null after
  // a failure. No worker touches it meanwhile.
  const FormattedRun* wait_formatted(size_t index) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return stopped_ || slot(index).ready; });
    return stopped_ ? nullptr : &slot(index);
  }

  void written(size_t index) {
    {
      std::lock_guard lock(mutex_);
      slot(index).text.clear();
      slot(index).ready = false;
      ++written_;
    }
    // Only the worker given the run that goes into the freed slot can go on:
    // waking every waiting worker on each run written made them all compete
    // with the writer for the CPUs.
    room_[index % slots_.size()].notify_all();
  }

  // Stops every thread. Only the first stop says why (null: a stop without
  // failure); what fails after it, in threads already stopping, is not kept.
  void stop(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex_);
      if (!stopped_) failure_ = failure;
      stopped_ = true;
    }
    for (std::condition_variable& room : room_) room.notify_all();
    ready_.notify_all();
  }

  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  FormattedRun& slot(size_t index) { return slots_[index % slots_.size()]; }

  const size_t runs_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<FormattedRun> slots_;
  // A worker waits on its run's slot; at most one worker waits on a slot, as
  // there are fewer workers than slots.
  std::vector<std::condition_variable> room_;
  size_t next_ = 0;
  size_t written_ = 0;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

class RunFormatter {
 public:
  RunFormatter(const InputDatabase& input, Encoding encoding, const FragmentWriter& writer)
      : input_(input), decoder_(encoding), writer_(writer) {}

  // The text of one run's rows, written into buffer, and their number.
  FormattedRun format(const host::RecordRun& run, std::string buffer) {
    const std::unique_ptr<RunInput> source = input_.open_run(run);
    if (!source) return FormattedRun{std::move(buffer), 0, 0, false, false};
    const uint64_t replaced_before = decoder_.replaced();
    buffer.reserve(kRunRoom);
    std::ostringstream out(std::move(buffer));
    const std::unique_ptr<RowWriter> fragment = writer_.fragment_writer(out);
    const uint64_t rows = pump_rows(source->document(), {decoder_, input_.plain_finish()},
                                    *fragment, nullptr, RowRange{0, run.records});
    fragment->end();
    return FormattedRun{std::move(out).str(), rows, decoder_.replaced() - replaced_before, false,
                        true};
  }

 private:
  const InputDatabase& input_;
  Decoder decoder_;
  const FragmentWriter& writer_;
};

void format_runs(const InputDatabase& input, Encoding encoding, const FragmentWriter& writer,
                 RunQueue& queue, size_t worker, Timeline* timeline) {
  try {
    RunFormatter formatter(input, encoding, writer);
    const std::vector<host::RecordRun>& runs = input.probe().runs;
    while (std::optional<RunQueue::Work> work = queue.next_to_format()) {
      const Timeline::Clock::time_point start = Timeline::Clock::now();
      FormattedRun run = formatter.format(runs[work->index], std::move(work->buffer));
      if (timeline) timeline->run_formatted(worker, start, Timeline::Clock::now());
      queue.formatted(work->index, std::move(run));
    }
  } catch (...) {
    queue.stop(std::current_exception());
  }
}

}  // namespace

RunsResult write_rows_in_runs(InputDatabase& input, Decoder& decoder, RowWriter& writer,
                              unsigned jobs, Progress* progress, Timeline* timeline) {
  FragmentWriter& fragments = *writer.fragments();
  const std::vector<host::RecordRun>& runs = input.probe().runs;
  const size_t workers = std::clamp<size_t>(jobs, 1, runs.size());
  RunQueue queue(runs.size(), workers * kRunsAheadPerJob);
  RunsResult result;
  std::optional<size_t> not_apart;  // the first run that does not read apart
  {
    std::vector<std::jthread> threads;
    try {
      for (size_t i = 0; i < workers; ++i)
        threads.emplace_back(
            [&, i] { format_runs(input, decoder.encoding(), fragments, queue, i, timeline); });
      note_step(timeline, "threads started");
      for (size_t i = 0; i < runs.size(); ++i) {
        const Timeline::Clock::time_point asked = Timeline::Clock::now();
        const FormattedRun* run = queue.wait_formatted(i);
        const Timeline::Clock::time_point ready = Timeline::Clock::now();
        if (!run) break;
        if (!run->apart) {
          not_apart = i;
          queue.stop(nullptr);
          break;
        }
        fragments.put_fragment(run->text, run->rows);
        result.rows += run->rows;
        result.replaced += run->replaced;
        if (progress) progress->advance(run->rows);
        if (timeline) timeline->run_written(asked, ready, Timeline::Clock::now());
        queue.written(i);
      }
    } catch (...) {
      queue.stop(std::current_exception());
    }
  }  // the threads are joined here
  note_step(timeline, "runs written, threads joined");
  if (std::exception_ptr failure = queue.failure()) std::rethrow_exception(failure);
  // From a run that does not read apart on, one thread reads the rest: skipping
  // the records before it costs one pass, where reading each later run from
  // the start would cost one pass a run.
  if (not_apart)
    result.rows += pump_rows(input.document(), {decoder, input.plain_finish()}, writer, progress,
                             RowRange{runs[*not_apart].first_record});
  return result;
}

}  // namespace qad::tool
