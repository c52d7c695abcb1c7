// Where one export spends its time, for export --stats: the steps of the
// thread that runs it, the runs the workers format and the writer's waits
// for them. Held as sums and extremes, so its size does not grow with the file.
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
  // The writer waited from start to end for the next run in file order,
  // then wrote it until written.
  void run_written(Clock::time_point start, Clock::time_point ready, Clock::time_point written);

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
  size_t waits_ = 0;  // runs the writer found not yet formatted
  Clock::duration waited_{};
  Clock::duration longest_wait_{};
  Clock::duration writing_{};
  // From the end of one run's write to the wait for the next: the slot
  // handed back to the workers, and whatever took the writer's CPU meanwhile.
  Clock::duration between_{};
  Clock::time_point last_written_{};
};

// The same on a timeline that may be absent (export without --stats).
inline void note_step(Timeline* timeline, std::string step) {
  if (timeline) timeline->step_done(std::move(step));
}

}  // namespace qad::tool

#endif  // QAD_TOOL_TIMELINE_H
