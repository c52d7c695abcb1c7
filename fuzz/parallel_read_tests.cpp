// Documents read on several threads at once, each with its own QadProc,
// CharFile, MemoryBlockFile and host, give what they give on one thread.
// scripts/tsan.sh runs this under ThreadSanitizer, which reports any memory
// the readings share without order.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "document_run.h"
#include "seeds.h"

namespace {

using qad::fuzz::HostPlan;
using qad::fuzz::run_document;
using qad::fuzz::RunResult;

constexpr int kThreads = 8;
constexpr int kRounds = 3;

// Hosts that read differently, so that threads are in different routines.
HostPlan plan_for(size_t document) {
  const HostPlan plans[] = {
      {},
      {.stop_every = 1, .rereads = 3, .restore = true},
      {.stop_every = 2, .max_read = 7, .section_twice = true, .restore = true},
  };
  return plans[document % std::size(plans)];
}

bool same(const RunResult &a, const RunResult &b) {
  return a.open_result == b.open_result && a.digest == b.digest && a.columns == b.columns &&
         a.records == b.records && a.stream_reads == b.stream_reads && a.problem == b.problem;
}

TEST(ParallelRead, EachThreadGetsWhatOneThreadAloneGets) {
  const std::vector<qad::fuzz::Seed> documents = qad::fuzz::document_seeds();
  std::vector<RunResult> alone;
  for (size_t d = 0; d < documents.size(); ++d)
    alone.push_back(run_document(documents[d].bytes, plan_for(d)));

  std::vector<int> differences(kThreads, 0);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each thread starts at another document, so that different files are
      // read at the same moment.
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < documents.size(); ++k) {
          const size_t d = (k + static_cast<size_t>(t) * 7) % documents.size();
          if (!same(run_document(documents[d].bytes, plan_for(d)), alone[d])) ++differences[t];
        }
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(differences[t], 0) << "thread " << t;
  EXPECT_GT(alone.size(), static_cast<size_t>(kThreads));
}

}  // namespace
