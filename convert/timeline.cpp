/*
 * Collects time points from an export and turns them into a text report. The recording methods
 * fold each run into sums, minima and maxima under one mutex, while finished steps are kept one by
 * one. Times come from a steady clock and are measured against the moment the object was
 * constructed. Printing takes the same mutex, so a report never mixes in a half-recorded run.
 */
#include "timeline.h"

#include <algorithm>
#include <cstdio>

namespace qad::tool {
namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

double ms(Timeline::Clock::duration span) { return Milliseconds(span).count(); }

constexpr int kStepTimeWidth = 10;

std::string fixed(double value, int width = 0) {
  char text[32];
  std::snprintf(text, sizeof text, "%*.2f", width, value);
  return text;
}

}  // namespace

Timeline::Timeline() : start_(Clock::now()) {}

void Timeline::step_done(std::string step) {
  // Read before the lock, so that waiting for the mutex is not charged to the step.
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  steps_.push_back({std::move(step), now});
}

void Timeline::run_formatted(size_t worker, Clock::time_point start, Clock::time_point end) {
  std::lock_guard lock(mutex_);
  // Indexes may arrive in any order: worker 2 reporting first also creates empty entries 0 and 1.
  if (workers_.size() <= worker) workers_.resize(worker + 1);
  Worker& w = workers_[worker];
  if (w.runs++ == 0) w.first_start = start;
  w.last_end = std::max(w.last_end, end);
  w.busy += end - start;
  shortest_run_ = std::min(shortest_run_, end - start);
  longest_run_ = std::max(longest_run_, end - start);
}

void Timeline::run_written(Clock::time_point formatted, Clock::time_point turn,
                           Clock::time_point written) {
  // With the last write ended at 100, formatted 130, turn 132 and written 140, this adds 30 to the
  // wait, 2 to the gap and 8 to the writing. The first run has no earlier write, so its own turn
  // stands in.
  std::lock_guard lock(mutex_);
  // The output stood still from the run before's end until this one was
  // formatted, then until a thread took its turn.
  const Clock::time_point free = last_written_ == Clock::time_point{} ? turn : last_written_;
  if (formatted > free) {
    ++waits_;
    waited_ += formatted - free;
    longest_wait_ = std::max(longest_wait_, formatted - free);
  }
  // Counting from the later of the two keeps time already booked as waiting out of the gap.
  if (turn > std::max(formatted, free)) between_ += turn - std::max(formatted, free);
  writing_ += written - turn;
  last_written_ = written;
}

double Timeline::ms_since_start(Clock::time_point at) const { return ms(at - start_); }

// The caller holds mutex_, which is not recursive, so it must not be locked again here.
void Timeline::print_runs(std::ostream& out) const {
  size_t runs = 0;
  Clock::duration busy{};
  for (const Worker& w : workers_) runs += w.runs;
  for (const Worker& w : workers_) busy += w.busy;
  out << "runs: " << runs << " on " << workers_.size() << " threads, " << fixed(ms(shortest_run_))
      << " to " << fixed(ms(longest_run_)) << " ms each, " << fixed(ms(busy)) << " ms in all\n";
  for (size_t i = 0; i < workers_.size(); ++i) {
    const Worker& w = workers_[i];
    if (w.runs == 0) continue;
    out << "  thread " << i + 1 << ": " << w.runs << " runs, busy " << fixed(ms(w.busy))
        << " ms from " << fixed(ms_since_start(w.first_start)) << " to "
        << fixed(ms_since_start(w.last_end)) << " ms\n";
  }
  out << "writer: waited " << fixed(ms(waited_)) << " ms for " << waits_
      << " runs not yet formatted (longest " << fixed(ms(longest_wait_))
      << " ms), wrote on the threads that formatted them for " << fixed(ms(writing_))
      << " ms, between runs for " << fixed(ms(between_)) << " ms\n";
}

void Timeline::print(std::ostream& out) const {
  std::lock_guard lock(mutex_);
  out << "timeline (ms from the start of the export; each step ends at its time):\n";
  Clock::time_point before = start_;
  for (const Step& step : steps_) {
    out << fixed(ms_since_start(step.at), kStepTimeWidth) << "  " << step.name << " ("
        << fixed(ms(step.at - before)) << ")\n";
    before = step.at;
  }
  // Without a run, shortest_run_ would still be the largest duration.
  if (!workers_.empty()) print_runs(out);
}

}  // namespace qad::tool
