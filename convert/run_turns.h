// The order in which runs of records formatted on several threads reach the
// one output. Each worker takes the next run and formats it into the run's
// slot of a window; the worker that finishes the run whose turn it is writes
// it at once, while its text is still in that worker's cache, and goes on
// writing the runs after it that are formatted by then. So no thread is woken
// to write a run: the one that has it ready writes it.
#ifndef QAD_TOOL_RUN_TURNS_H
#define QAD_TOOL_RUN_TURNS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace qad::tool {

// The first run's turn at the output. Runs may be formatted before it opens,
// but none is written until the caller has begun the output and nothing is
// left to decide before the first row goes out.
class OutputGate {
 public:
  void open();
  // No run is to be written: a wait that has not seen the gate open returns.
  void shut();
  // Waits until the gate is open (true) or shut before it opened (false).
  bool wait();

 private:
  enum State : uint8_t { kClosed, kOpen, kShut };
  std::atomic<uint8_t> state_{kClosed};
};

class RunTurns {
 public:
  // runs in the file, at most window of them taken and not yet written; the
  // first is written once gate opens.
  RunTurns(size_t runs, size_t window, OutputGate& gate);

  size_t slots() const { return room_.size(); }
  size_t slot(size_t index) const { return index % room_.size(); }

  // The next run to format, once its slot is free; nullopt when none is
  // left, from a run that does not read apart on, and after a stop.
  std::optional<size_t> next_run();
  // The run at index is formatted in its slot. True: it is its turn, and
  // the caller writes it, then calls written. False: whoever writes the run
  // before it writes this one too (or a stop came).
  bool formatted(size_t index);
  // The caller wrote the run at index. The next run to write, when it is
  // formatted already: the caller writes that too. nullopt: the turn is left
  // to the worker still formatting the next run, or none is left.
  std::optional<size_t> written(size_t index);
  // The run at index does not read apart: neither it nor any run after it
  // is written here; the runs before it still are.
  void not_apart(size_t index);
  // Stops every worker: no run is handed out or written after it. Only the
  // first stop says why (null: a stop without failure).
  void stop(std::exception_ptr failure);

  std::exception_ptr failure();
  // The first run that does not read apart, if one was found.
  std::optional<size_t> not_apart_from();

 private:
  bool may_write(size_t index) const { return !stopped_ && index < end_; }
  void wake_all();

  const size_t runs_;
  OutputGate& gate_;
  std::mutex mutex_;
  std::vector<bool> ready_;  // by slot: the run formatted there waits for its turn
  // A worker waits on its run's slot to be written out; at most one worker
  // waits on a slot, as there are no more workers than slots.
  std::vector<std::condition_variable> room_;
  size_t handed_ = 0;     // runs given to workers
  size_t next_ = 0;       // the first run not written
  size_t unwoken_ = 0;    // the first run written whose slot's worker may not be woken yet
  bool writing_ = false;  // a worker holds the turn
  size_t end_;            // the first run not to be written: one that does not read apart
  bool stopped_ = false;
  std::exception_ptr failure_;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_RUN_TURNS_H
