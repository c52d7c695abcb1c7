// Runs read on several threads: handed over in file order, the rows one
// thread reads, never more runs read ahead than the window holds, and a
// worker's failure rethrown to the taker.
#include "parallel_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "opened_database.h"
#include "qad_writer.h"
#include "temp_dir_test.h"

namespace qad::host {
namespace {

using writer::Field;

constexpr int kRecords = 3000;
constexpr uint32_t kRunBytes = 8 * 1024;  // small runs: dozens of them

const FilterLibrary& filter() {
  static const FilterLibrary library = FilterLibrary::load(QAD_FILTER_PATH);
  return library;
}

// The first column of each row of a run, and the run's index.
struct RunRows {
  std::vector<std::string> keys;
  size_t index = 0;
};

class ParallelRunsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writer::Database db;
    db.fields = {Field::text("Key"), Field::text("Filler")};
    for (int i = 0; i < kRecords; ++i)
      db.records.push_back({"k" + std::to_string(i), std::string(20 + i % 60, 'f')});
    path_ = (dir_ / "runs.qad").string();
    ASSERT_TRUE(writer::save(writer::write(db), path_));
    OpenSettings settings;
    settings.run_bytes = kRunBytes;
    opened_ = std::make_unique<OpenedDatabase>(filter(), path_, settings);
    ASSERT_GT(runs().size(), 10u);
  }

  const std::vector<RecordRun>& runs() const { return opened_->probe().runs; }

  size_t index_of(const RecordRun& run) const {
    return static_cast<size_t>(
        std::find_if(runs().begin(), runs().end(),
                     [&](const RecordRun& r) { return r.from == run.from; }) -
        runs().begin());
  }

  std::vector<std::string> keys_on_one_thread() {
    std::vector<std::string> keys;
    OpenedDatabase whole(filter(), path_);
    whole.document().read_rows([&](Row& row) {
      keys.push_back(*row[0]);
      return true;
    });
    return keys;
  }

  std::string path_;
  std::unique_ptr<OpenedDatabase> opened_;
};

ParallelRuns<RunRows>::ReadRun read_keys(std::function<void(const RecordRun&)> started = {}) {
  return [started](const RecordRun& run, Document& document, RunRows& rows) {
    if (started) started(run);
    rows.keys.clear();
    document.read_rows([&](Row& row) {
      rows.keys.push_back(*row[0]);
      return rows.keys.size() < run.records;
    });
  };
}

TEST_F(ParallelRunsTest, RunsComeInFileOrderWithTheRowsOneThreadReads) {
  const std::vector<std::string> expected = keys_on_one_thread();
  ASSERT_EQ(expected.size(), static_cast<size_t>(kRecords));
  struct Case {
    unsigned jobs;
    size_t ahead;  // runs a worker may read ahead of the taker
  };
  for (const Case& c :
       {Case{1, kRunsAheadPerJob}, Case{2, kRunsAheadPerJob}, Case{3, kRunsAheadPerJob},
        Case{8, kRunsAheadPerJob}, Case{3, 1}, Case{3, 4}}) {
    const unsigned jobs = c.jobs;
    std::atomic<size_t> furthest{0};  // the highest run a worker has begun
    ParallelRuns<RunRows> reading(
        *opened_, runs(), jobs,
        [&](size_t) {
          return read_keys([&](const RecordRun& run) {
            size_t seen = furthest.load();
            const size_t index = index_of(run);
            while (index > seen && !furthest.compare_exchange_weak(seen, index)) {
            }
          });
        },
        c.ahead);
    const size_t window = std::min<size_t>(jobs, runs().size()) * c.ahead;
    std::vector<std::string> keys;
    for (size_t i = 0; i < runs().size(); ++i) {
      RunRows* rows = reading.wait(i);
      ASSERT_NE(rows, nullptr) << jobs << " jobs, run " << i;
      // Runs before i are taken: no worker reads past the window after them.
      EXPECT_LT(furthest.load(), i + window) << jobs << " jobs, " << c.ahead << " ahead, run " << i;
      EXPECT_EQ(rows->keys.size(), runs()[i].records) << jobs << " jobs, run " << i;
      keys.insert(keys.end(), rows->keys.begin(), rows->keys.end());
      reading.taken(i);
    }
    EXPECT_EQ(keys, expected) << jobs << " jobs";
  }
}

TEST_F(ParallelRunsTest, AWorkersFailureReachesTheTakerOnceTheWorkersStopped) {
  constexpr size_t kFailing = 5;
  for (const unsigned jobs : {1u, 4u}) {
    ParallelRuns<RunRows> reading(*opened_, runs(), jobs, [&](size_t) {
      return read_keys([&](const RecordRun& run) {
        if (index_of(run) == kFailing) throw std::runtime_error("run 5 failed");
      });
    });
    size_t i = 0;
    try {
      for (; i < runs().size(); ++i) {
        ASSERT_NE(reading.wait(i), nullptr);
        reading.taken(i);
      }
      ADD_FAILURE() << "no failure reached the taker";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "run 5 failed");
      EXPECT_LE(i, kFailing) << jobs << " jobs: runs after the failing one were handed over";
    }
  }
}

TEST_F(ParallelRunsTest, TheTakerStoppingEarlyLeavesNoWorkerWaiting) {
  // Only the first run is taken: the workers wait for slots that never free,
  // and going out of scope must end them.
  ParallelRuns<RunRows> reading(*opened_, runs(), 4, [](size_t) { return read_keys(); });
  ASSERT_NE(reading.wait(0), nullptr);
  EXPECT_EQ(reading.wait(0)->keys.front(), "k0");
}

}  // namespace
}  // namespace qad::host
