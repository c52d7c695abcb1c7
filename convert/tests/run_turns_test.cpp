// Runs formatted on several threads reach the output in file order, each
// once; a run that does not read apart, a failure on any thread or a gate
// that never opens ends every thread's wait, and nothing after it is written.
#include "run_turns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qad::tool {
namespace {

constexpr size_t kRuns = 40;
constexpr size_t kWorkers = 4;
constexpr size_t kWindow = 2 * kWorkers;
constexpr size_t kNone = kRuns;  // no run of the plan

// What happens to which run; kNone for nothing.
struct Plan {
  const char* name;
  size_t not_apart = kNone;
  size_t fails_formatting = kNone;
  size_t fails_writing = kNone;
};

struct Outcome {
  std::vector<size_t> written;  // in the order written
  std::exception_ptr failure;
  std::optional<size_t> not_apart;
  size_t written_while_closed = 0;
};

// Every third run takes longer, so that runs are formatted out of order
// and some wait in their slots for the run before.
void format(size_t index, const Plan& plan) {
  if (index == plan.fails_formatting) throw std::runtime_error("formatting failed");
  if (index % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// The workers as the export runs them: take a run, format it, write it and
// the runs after it when it is its turn. open, if given, tells whether the
// gate was opened yet.
Outcome run_workers(RunTurns& turns, const Plan& plan, const std::atomic<bool>* open = nullptr) {
  Outcome outcome;
  const auto work = [&] {
    try {
      while (const std::optional<size_t> index = turns.next_run()) {
        if (*index == plan.not_apart) {
          turns.not_apart(*index);
          return;
        }
        format(*index, plan);
        if (!turns.formatted(*index)) continue;
        for (std::optional<size_t> next = index; next; next = turns.written(*next)) {
          if (*next == plan.fails_writing) throw std::runtime_error("writing failed");
          outcome.written.push_back(*next);
          if (open && !*open) ++outcome.written_while_closed;
        }
      }
    } catch (...) {
      turns.stop(std::current_exception());
    }
  };
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < kWorkers; ++i) threads.emplace_back(work);
  }
  outcome.failure = turns.failure();
  outcome.not_apart = turns.not_apart_from();
  return outcome;
}

std::vector<size_t> runs_before(size_t end) {
  std::vector<size_t> runs(end);
  std::iota(runs.begin(), runs.end(), 0);
  return runs;
}

TEST(RunTurns, RunsAreWrittenInOrderUpToWhatStopsThem) {
  const Plan plans[] = {
      {"all read apart"},
      {"one does not read apart", 17},
      {"the first does not read apart", 0},
      {"formatting fails", kNone, 9},
      {"writing fails", kNone, kNone, 5},
  };
  for (const Plan& plan : plans) {
    SCOPED_TRACE(plan.name);
    OutputGate gate;
    gate.open();
    RunTurns turns(kRuns, kWindow, gate);
    const Outcome outcome = run_workers(turns, plan);
    const size_t stop = std::min({plan.not_apart, plan.fails_formatting, plan.fails_writing});
    if (plan.fails_formatting != kNone) {
      // The runs before it may or may not have been written by the stop.
      ASSERT_LE(outcome.written.size(), stop);
      EXPECT_EQ(outcome.written, runs_before(outcome.written.size()));
    } else {
      EXPECT_EQ(outcome.written, runs_before(stop));
    }
    EXPECT_EQ(outcome.failure != nullptr,
              plan.fails_formatting != kNone || plan.fails_writing != kNone);
    EXPECT_EQ(outcome.not_apart,
              plan.not_apart == kNone ? std::nullopt : std::optional(plan.not_apart));
  }
}

// Runs are formatted while the gate is closed, and the first is written only
// once it opens; a gate shut before it opens writes nothing and holds no
// thread.
TEST(RunTurns, NothingIsWrittenBeforeTheGateOpens) {
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "opened" : "stopped before opening");
    OutputGate gate;
    RunTurns turns(kRuns, kWindow, gate);
    std::atomic<bool> open{false};
    std::jthread caller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      open = opens;
      if (opens)
        gate.open();
      else
        turns.stop(nullptr);
    });
    const Outcome outcome = run_workers(turns, Plan{"plain"}, &open);
    EXPECT_EQ(outcome.written_while_closed, 0u);
    EXPECT_EQ(outcome.written, runs_before(opens ? kRuns : 0));
  }
}

}  // namespace
}  // namespace qad::tool
