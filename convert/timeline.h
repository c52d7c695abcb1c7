// Where one export spends its time, for export --stats: the steps of the
// thread that runs it, the runs the workers format and how the output, which
// they write in turn, waited for them. Held as sums and extremes, so its size does not grow with
// the file.
#ifndef QAD_TOOL_TIMELINE_H
#define QAD_TOOL_TIMELINE_H

#include <chrono>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qad::tool {

class Timeline {
 public:
  using Clock = std::chrono::steady_clock;

  Timeline();

  // The thread that runs the export finished the step named.
  void step_done(std::string step);
  // Worker formatted a run from start to end. Any thread.
  void run_formatted(size_t worker, Clock::time_point start, Clock::time_point end);
  // A run formatted at formatted was written from turn to written, on the
  // thread whose turn it was. Called in file order, one thread at a time.
  void run_written(Clock::time_point formatted, Clock::time_point turn, Clock::time_point written);

  // The report, a few lines; times in milliseconds from the start.
  void print(std::ostream& out) const;

 private:
  struct Step {
    std::string name;
    Clock::time_point at;
  };
  struct Worker {
    size_t runs = 0;
    Clock::duration busy{};
    Clock::time_point first_start{};
    Clock::time_point last_end{};
  };

  double ms_since_start(Clock::time_point at) const;
  void print_runs(std::ostream& out) const;

  const Clock::time_point start_;
  mutable std::mutex mutex_;
  std::vector<Step> steps_;
  std::vector<Worker> workers_;  // one per worker that formatted a run
  Clock::duration shortest_run_ = Clock::duration::max();
  Clock::duration longest_run_{};
  // Runs not yet formatted when the run before was written: the output
  // stood still until they were.
  size_t waits_ = 0;
  Clock::duration waited_{};
  Clock::duration longest_wait_{};
  Clock::duration writing_{};
  // From the end of one run's write, or the next run's formatting when that
  // ended later, to the next run's write: the turn handed on, and whatever
  // took the CPU of the thread that has it meanwhile.
  Clock::duration between_{};
  Clock::time_point last_written_{};
};

// The same on a timeline that may be absent (export without --stats).
inline void note_step(Timeline* timeline, std::string step) {
  if (timeline) timeline->step_done(std::move(step));
}

}  // namespace qad::tool

#endif  // QAD_TOOL_TIMELINE_H
