#include "parallel_rows.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encoding.h"
#include "opened_database.h"
#include "parallel_runs.h"
#include "row_pump.h"
#include "run_turns.h"
#include "timeline.h"

namespace qad::tool {
namespace {

// A run's text is about as long as its bytes in the file: room for more
// spares a fresh buffer its regrowths.
constexpr size_t kRunRoom = kRunBytes + kRunBytes / 2;

// A run's text is written into the string its slot kept from the run before,
// so that the threads reuse the same few buffers from the first run to the last.
struct FormattedRun {
  std::string text;
  uint64_t rows = 0;
  uint64_t replaced = 0;  // bytes of the run written as U+FFFD
  Timeline::Clock::time_point formatted_at{};
};

class RunFormatter {
 public:
  RunFormatter(const InputDatabase& input, Encoding encoding, const FragmentWriter& writer,
               const std::vector<bool>& fields)
      : input_(input), decoder_(encoding), writer_(writer), fields_(fields) {}

  // The text of one run's rows and their number.
  void format(const host::RecordRun& run, host::Document& document, FormattedRun& formatted) {
    const uint64_t replaced_before = decoder_.replaced();
    std::string buffer = std::move(formatted.text);
    buffer.clear();
    buffer.reserve(kRunRoom);
    std::ostringstream out(std::move(buffer));
    const std::unique_ptr<RowWriter> fragment = writer_.fragment_writer(out);
    document.fill_only(fields_);
    formatted.rows = pump_rows(document, {decoder_, input_.plain_finish()}, *fragment, nullptr,
                               RowRange{0, run.records});
    fragment->end();
    formatted.text = std::move(out).str();
    formatted.replaced = decoder_.replaced() - replaced_before;
  }

 private:
  const InputDatabase& input_;
  Decoder decoder_;
  const FragmentWriter& writer_;
  const std::vector<bool>& fields_;  // the fields written; empty for all
};

// The workers that format the runs and write them in turn.
class RunWriters {
 public:
  RunWriters(InputDatabase& input, Encoding encoding, FragmentWriter& fragments,
             const std::vector<bool>& fields, unsigned jobs, OutputGate& gate, Progress* progress,
             Timeline* timeline)
      : input_(input),
        encoding_(encoding),
        fragments_(fragments),
        fields_(fields),
        progress_(progress),
        timeline_(timeline),
        turns_(input.probe().runs.size(),
               workers_for(jobs) * std::max<size_t>(fragments.runs_ahead_per_thread(), 1), gate),
        slots_(turns_.slots()) {
    try {
      for (size_t i = 0; i < workers_for(jobs); ++i) threads_.emplace_back([this, i] { work(i); });
    } catch (...) {  // no destructor runs for what is not made
      turns_.stop(nullptr);
      threads_.clear();
      throw;
    }
  }
  // Stops the workers and waits for them: the caller may be leaving by an
  // exception.
  ~RunWriters() {
    turns_.stop(nullptr);
    threads_.clear();
  }
  RunWriters(const RunWriters&) = delete;
  RunWriters& operator=(const RunWriters&) = delete;

  // Waits for the workers. Rethrows the first failure; else the rows
  // written, and the first run that does not read apart, if one does not.
  RunsResult join(std::optional<size_t>& not_apart) {
    threads_.clear();
    if (const std::exception_ptr failure = turns_.failure()) std::rethrow_exception(failure);
    not_apart = turns_.not_apart_from();
    return result_;
  }

 private:
  size_t workers_for(unsigned jobs) const {
    return host::workers_for_runs(jobs, input_.probe().runs.size());
  }

  void work(size_t worker) {
    try {
      // A worker woken for a freed slot does not preempt the one writing.
      host::yield_to_the_taker_on_wake_up();
      RunFormatter formatter(input_, encoding_, fragments_, fields_);
      while (const std::optional<size_t> index = turns_.next_run()) {
        const host::RecordRun& run = input_.probe().runs[*index];
        const std::unique_ptr<host::OpenedRun> opened = input_.opened().open_run(run);
        if (!opened) {
          turns_.not_apart(*index);
          return;
        }
        FormattedRun& formatted = slots_[turns_.slot(*index)];
        const Timeline::Clock::time_point start = Timeline::Clock::now();
        formatter.format(run, opened->document(), formatted);
        formatted.formatted_at = Timeline::Clock::now();
        if (timeline_) timeline_->run_formatted(worker, start, formatted.formatted_at);
        if (turns_.formatted(*index)) write_in_turn(*index);
      }
    } catch (...) {
      turns_.stop(std::current_exception());
    }
  }

  // The run at index and those after it formatted meanwhile; no other
  // thread writes until the turn is left.
  void write_in_turn(size_t index) {
    for (std::optional<size_t> next = index; next; next = turns_.written(*next)) {
      const FormattedRun& run = slots_[turns_.slot(*next)];
      const Timeline::Clock::time_point turn = Timeline::Clock::now();
      fragments_.put_fragment(run.text, run.rows);
      result_.rows += run.rows;
      result_.replaced += run.replaced;
      if (progress_) progress_->advance(run.rows);
      if (timeline_) timeline_->run_written(run.formatted_at, turn, Timeline::Clock::now());
    }
  }

  InputDatabase& input_;
  const Encoding encoding_;
  FragmentWriter& fragments_;
  const std::vector<bool>& fields_;
  Progress* const progress_;
  Timeline* const timeline_;
  RunTurns turns_;
  // A slot's run belongs to the worker given it until it is formatted, then
  // to the worker that writes it: the turns' lock hands it over.
  std::vector<FormattedRun> slots_;
  RunsResult result_;                  // changed in turn only
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace

RunsResult write_rows_in_runs(InputDatabase& input, Decoder& decoder, RowWriter& writer,
                              const std::vector<bool>& fields, unsigned jobs, OutputGate& gate,
                              Progress* progress, Timeline* timeline) {
  const std::vector<host::RecordRun>& runs = input.probe().runs;
  RunsResult result;
  std::optional<size_t> not_apart;  // the first run that does not read apart
  try {
    RunWriters writers(input, decoder.encoding(), *writer.fragments(), fields, jobs, gate, progress,
                       timeline);
    note_step(timeline, "threads started");
    result = writers.join(not_apart);
  } catch (const host::OpenError& error) {  // the threads are joined by now
    input.throw_as_tool_error(error);
  }
  note_step(timeline, "runs written, threads joined");
  // From a run that does not read apart on, one thread reads the rest: skipping
  // the records before it costs one pass, where reading each later run from
  // the start would cost one pass a run.
  if (not_apart)
    result.rows += pump_rows(input.document(), {decoder, input.plain_finish()}, writer, progress,
                             RowRange{runs[*not_apart].first_record});
  return result;
}

}  // namespace qad::tool
