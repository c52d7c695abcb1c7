#include "parallel_rows.h"

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "encoding.h"
#include "parallel_runs.h"
#include "row_pump.h"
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
};

class RunFormatter {
 public:
  RunFormatter(const InputDatabase& input, Encoding encoding, const FragmentWriter& writer,
               const std::vector<bool>& fields, size_t worker, Timeline* timeline)
      : input_(input),
        decoder_(encoding),
        writer_(writer),
        fields_(fields),
        worker_(worker),
        timeline_(timeline) {}

  // The text of one run's rows, written into the text the slot kept, and their number.
  void format(const host::RecordRun& run, host::Document& document, FormattedRun& formatted) {
    const Timeline::Clock::time_point start = Timeline::Clock::now();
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
    if (timeline_) timeline_->run_formatted(worker_, start, Timeline::Clock::now());
  }

 private:
  const InputDatabase& input_;
  Decoder decoder_;
  const FragmentWriter& writer_;
  const std::vector<bool>& fields_;  // the fields written; empty for all
  const size_t worker_;
  Timeline* const timeline_;
};

using FormattedRuns = host::ParallelRuns<FormattedRun>;

FormattedRuns::MakeReader formatters(const InputDatabase& input, Encoding encoding,
                                     const FragmentWriter& writer, const std::vector<bool>& fields,
                                     Timeline* timeline) {
  return [&input, encoding, &writer, &fields, timeline](size_t worker) -> FormattedRuns::ReadRun {
    auto formatter =
        std::make_shared<RunFormatter>(input, encoding, writer, fields, worker, timeline);
    return [formatter](const host::RecordRun& run, host::Document& document,
                       FormattedRun& formatted) { formatter->format(run, document, formatted); };
  };
}

// Writes the runs in order until one does not read apart; returns its index
// then, nothing when every run was written.
std::optional<size_t> write_runs(FormattedRuns& reading, const std::vector<host::RecordRun>& runs,
                                 FragmentWriter& fragments, RunsResult& result, Progress* progress,
                                 Timeline* timeline) {
  for (size_t i = 0; i < runs.size(); ++i) {
    const Timeline::Clock::time_point asked = Timeline::Clock::now();
    const FormattedRun* run = reading.wait(i);
    const Timeline::Clock::time_point ready = Timeline::Clock::now();
    if (!run) return i;
    fragments.put_fragment(run->text, run->rows);
    result.rows += run->rows;
    result.replaced += run->replaced;
    if (progress) progress->advance(run->rows);
    if (timeline) timeline->run_written(asked, ready, Timeline::Clock::now());
    reading.taken(i);
  }
  return std::nullopt;
}

}  // namespace

RunsResult write_rows_in_runs(InputDatabase& input, Decoder& decoder, RowWriter& writer,
                              const std::vector<bool>& fields, unsigned jobs, Progress* progress,
                              Timeline* timeline) {
  FragmentWriter& fragments = *writer.fragments();
  const std::vector<host::RecordRun>& runs = input.probe().runs;
  RunsResult result;
  std::optional<size_t> not_apart;  // the first run that does not read apart
  try {
    FormattedRuns reading(input.opened(), runs, jobs,
                          formatters(input, decoder.encoding(), fragments, fields, timeline),
                          fragments.runs_ahead_per_thread());
    note_step(timeline, "threads started");
    not_apart = write_runs(reading, runs, fragments, result, progress, timeline);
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
