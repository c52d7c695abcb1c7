// export --stats: a timeline of the export on standard error, the output
// itself untouched, on one thread and on several.
#include <gtest/gtest.h>
#include <sched.h>

#include <numeric>
#include <regex>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

// About 1 MB: several runs of records, so that four threads share them.
writer::Database several_runs() {
  std::vector<std::string> values;
  for (int i = 0; i < 4000; ++i)
    values.push_back("record " + std::to_string(i) + std::string(240, 'x'));
  return one_text_field(values);
}

struct StatsCase {
  const char* jobs;
  std::vector<std::string> steps;  // in the order they must be printed
  bool runs;                       // read in runs: lines on the threads and the writer
};

const StatsCase kStatsCases[] = {
    {"1", {"filter loaded", "probed", "output opened", "rows written", "output committed"}, false},
    {"4",
     {"filter loaded", "probed", "output opened", "threads started", "threads joined",
      "rows written", "output committed"},
     true},
};

// The runs counted on the "runs:" line, and those of the threads' lines summed.
std::pair<long, long> runs_counted(const std::string& err) {
  std::smatch total;
  if (!std::regex_search(err, total, std::regex("runs: (\\d+) on (\\d+) threads"))) return {-1, -1};
  long sum = 0;
  const std::regex thread_line("thread \\d+: (\\d+) runs");
  for (std::sregex_iterator it(err.begin(), err.end(), thread_line), end; it != end; ++it)
    sum += std::stol((*it)[1]);
  return {std::stol(total[1]), sum};
}

TEST(ExportStats, TimelineOnStandardErrorOutputUnchanged) {
  TempDir dir;
  const std::string db = save_db(dir, "runs.qad", several_runs());
  for (const StatsCase& c : kStatsCases) {
    const std::string plain_out = dir.path(std::string("plain") + c.jobs + ".csv");
    const std::string stats_out = dir.path(std::string("stats") + c.jobs + ".csv");
    const RunResult plain =
        run_qad({"export", db, "-f", "csv", "-j", c.jobs, "-o", plain_out}, dir);
    ASSERT_EQ(plain.code, 0) << c.jobs << ": " << plain.err;
    const RunResult stats =
        run_qad({"export", db, "-f", "csv", "-j", c.jobs, "--stats", "-o", stats_out}, dir);
    ASSERT_EQ(stats.code, 0) << c.jobs << ": " << stats.err;
    EXPECT_TRUE(read_file(stats_out) == read_file(plain_out)) << c.jobs << ": outputs differ";
    EXPECT_EQ(plain.err, "") << c.jobs;

    size_t at = 0;
    for (const std::string& step : c.steps) {
      const size_t found = stats.err.find(step, at);
      EXPECT_NE(found, std::string::npos)
          << c.jobs << ": no '" << step << "' after byte " << at << " of\n"
          << stats.err;
      if (found != std::string::npos) at = found;
    }
    const auto [runs, summed] = runs_counted(stats.err);
    if (c.runs) {
      EXPECT_GT(runs, 1) << stats.err;
      EXPECT_EQ(summed, runs) << "the threads' runs do not add up:\n" << stats.err;
      EXPECT_NE(stats.err.find("writer: waited"), std::string::npos) << stats.err;
    } else {
      EXPECT_EQ(runs, -1) << "one thread reads no runs:\n" << stats.err;
    }
  }
}

// Without -j, as many threads as the CPUs qad may run on (taskset, a
// container's cpuset), not every CPU of the machine: more only take turns.
TEST(ExportStats, DefaultThreadsAreTheCpusItMayRunOn) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  if (CPU_COUNT(&saved) < 3) GTEST_SKIP() << "needs three CPUs to tell two from all";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &two);
      ++kept;
    }
  TempDir dir;
  // Some 20 runs: every CPU of the machine would have some of them.
  std::vector<std::string> values;
  for (int i = 0; i < 20000; ++i) values.push_back(std::to_string(i) + std::string(240, 'x'));
  const std::string db = save_db(dir, "runs.qad", one_text_field(values));
  // The child started by run_qad inherits the mask.
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const RunResult run = run_qad({"export", db, "-f", "csv", "--stats", "-o", "/dev/null"}, dir);
  sched_setaffinity(0, sizeof saved, &saved);
  ASSERT_EQ(run.code, 0) << run.err;
  // The line counts the threads that formatted a run: a second one started
  // late on a busy machine may have none.
  std::smatch threads;
  ASSERT_TRUE(std::regex_search(run.err, threads, std::regex("runs: \\d+ on (\\d+) threads")))
      << run.err;
  EXPECT_LE(std::stoi(threads[1]), 2) << run.err;
}

// Rows on standard output, the timeline apart from them on standard error.
TEST(ExportStats, StandardOutputHoldsOnlyTheRows) {
  TempDir dir;
  const std::string db = save_db(dir, "runs.qad", several_runs());
  const RunResult plain = run_qad({"export", db, "-f", "jsonl", "-j", "4"}, dir);
  const RunResult stats = run_qad({"export", db, "-f", "jsonl", "-j", "4", "--stats"}, dir);
  ASSERT_EQ(stats.code, 0) << stats.err;
  EXPECT_TRUE(stats.out == plain.out);
  EXPECT_NE(stats.err.find("timeline"), std::string::npos) << stats.err;
}

// A failed export says what failed, in its one line, and nothing of a timeline.
TEST(ExportStats, FailureGetsNoTimeline) {
  TempDir dir;
  write_file(dir.path("not.qad"), std::string(4096, 'z'));
  const RunResult run = run_qad({"export", dir.path("not.qad"), "--stats"}, dir);
  EXPECT_NE(run.code, 0);
  ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
  EXPECT_EQ(run.err.rfind("qad: ", 0), 0u) << run.err;
}

}  // namespace
}  // namespace qad::tool::testing
