// A progress line on stderr for long runs: shown only when stderr is a
// terminal, and only once a run has taken longer than a moment.
#ifndef QAD_TOOL_PROGRESS_H
#define QAD_TOOL_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace qad::tool {

class Progress {
 public:
  // total: the count that means done; unit: what is counted ("records").
  Progress(std::string unit, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // May be called from several threads.
  void advance(uint64_t count = 1);
  // For a total learnt as the work goes.
  void add_total(uint64_t count) { total_ += count; }
  // Clears the line if one was shown.
  void finish();

 private:
  void draw(uint64_t done);

  std::string unit_;
  std::atomic<uint64_t> total_;
  bool enabled_;
  std::atomic<uint64_t> done_{0};
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  std::mutex mutex_;
  bool shown_ = false;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_PROGRESS_H
