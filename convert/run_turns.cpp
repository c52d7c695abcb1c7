#include "run_turns.h"

#include <algorithm>

namespace qad::tool {
namespace {

// Moves a closed gate on to state; one that opened or was shut stays so.
void leave_closed(std::atomic<uint8_t>& gate, uint8_t closed, uint8_t state) {
  gate.compare_exchange_strong(closed, state, std::memory_order_acq_rel);
  gate.notify_all();
}

// Slots freed by the worker writing one run after another, before the
// workers given the runs that go into them are woken: waking one takes the
// writing worker a system call.
constexpr size_t kWakeEvery = 4;

}  // namespace

void OutputGate::open() { leave_closed(state_, kClosed, kOpen); }

void OutputGate::shut() { leave_closed(state_, kClosed, kShut); }

bool OutputGate::wait() {
  uint8_t state = state_.load(std::memory_order_acquire);
  while (state == kClosed) {
    state_.wait(kClosed, std::memory_order_acquire);
    state = state_.load(std::memory_order_acquire);
  }
  return state == kOpen;
}

RunTurns::RunTurns(size_t runs, size_t window, OutputGate& gate)
    : runs_(runs),
      gate_(gate),
      ready_(std::max<size_t>(window, 1), false),
      room_(std::max<size_t>(window, 1)),
      end_(runs) {}

std::optional<size_t> RunTurns::next_run() {
  std::unique_lock lock(mutex_);
  if (!may_write(handed_)) return std::nullopt;
  const size_t index = handed_++;
  room_[slot(index)].wait(lock, [&] { return !may_write(index) || index < next_ + slots(); });
  if (!may_write(index)) return std::nullopt;
  return index;
}

bool RunTurns::formatted(size_t index) {
  if (index == 0 && !gate_.wait()) return false;
  std::lock_guard lock(mutex_);
  if (!may_write(index)) return false;
  if (next_ == index && !writing_) {
    writing_ = true;
    return true;
  }
  ready_[slot(index)] = true;
  return false;
}

std::optional<size_t> RunTurns::written(size_t index) {
  const size_t next = index + 1;
  std::optional<size_t> goes_on;
  size_t wake_from = next;  // the runs written whose slot's worker is to be woken
  {
    std::lock_guard lock(mutex_);
    next_ = next;
    if (may_write(next) && ready_[slot(next)]) {
      ready_[slot(next)] = false;
      goes_on = next;
    } else {
      writing_ = false;
    }
    if (!goes_on || next - unwoken_ >= kWakeEvery) {
      wake_from = unwoken_;
      unwoken_ = next;
    }
  }
  for (size_t run = wake_from; run < next; ++run) room_[slot(run)].notify_one();
  return goes_on;
}

void RunTurns::not_apart(size_t index) {
  {
    std::lock_guard lock(mutex_);
    end_ = std::min(end_, index);
  }
  wake_all();
}

void RunTurns::stop(std::exception_ptr failure) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) failure_ = failure;
    stopped_ = true;
  }
  gate_.shut();
  wake_all();
}

std::exception_ptr RunTurns::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::optional<size_t> RunTurns::not_apart_from() {
  std::lock_guard lock(mutex_);
  if (end_ == runs_) return std::nullopt;
  return end_;
}

void RunTurns::wake_all() {
  for (std::condition_variable& room : room_) room.notify_all();
}

}  // namespace qad::tool
