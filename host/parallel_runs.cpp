#include "parallel_runs.h"

#include <sched.h>

namespace qad::host {

void yield_to_the_taker_on_wake_up() {
  const sched_param same_priority{};
  (void)::sched_setscheduler(0, SCHED_BATCH, &same_priority);
}

RunWindow::RunWindow(size_t runs, size_t window)
    : runs_(runs), ready_(window, false), apart_(window, false), room_(window) {}

std::optional<size_t> RunWindow::next_to_read() {
  std::unique_lock lock(mutex_);
  if (stopped_ || next_ == runs_) return std::nullopt;
  const size_t index = next_++;
  room_[slot(index)].wait(lock, [&] { return stopped_ || index < taken_ + ready_.size(); });
  if (stopped_) return std::nullopt;
  return index;
}

void RunWindow::read(size_t index, bool apart) {
  {
    std::lock_guard lock(mutex_);
    ready_[slot(index)] = true;
    apart_[slot(index)] = apart;
  }
  read_.notify_all();
}

RunWindow::Taken RunWindow::wait_read(size_t index) {
  std::unique_lock lock(mutex_);
  read_.wait(lock, [&] { return stopped_ || ready_[slot(index)]; });
  if (stopped_) return Taken::Stopped;
  return apart_[slot(index)] ? Taken::Ready : Taken::NotApart;
}

void RunWindow::taken(size_t index) {
  {
    std::lock_guard lock(mutex_);
    ready_[slot(index)] = false;
    ++taken_;
  }
  // Only the worker given the run that goes into the freed slot can go on:
  // waking every waiting worker on each run taken made them all compete
  // with the taker for the CPUs.
  room_[slot(index)].notify_all();
}

void RunWindow::stop(std::exception_ptr failure) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) failure_ = failure;
    stopped_ = true;
  }
  for (std::condition_variable& room : room_) room.notify_all();
  read_.notify_all();
}

std::exception_ptr RunWindow::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace qad::host
