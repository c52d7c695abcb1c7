// The filter read by a host that does nothing, beside two baselines over the
// same bytes: a plain loop of takes through the same CharFile, and read(2).
//
//   qad_filter_bench [benchmark options] FILE.qad...
//
// Every benchmark reports bytes/s; those that read records also records/s.
// "memory" benchmarks read through a BlockFile over the file's bytes loaded
// beforehand, "file" benchmarks through the host's BlockFile over the file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "block_file.h"
#include "document.h"
#include "filter_library.h"
#include "idle_host.h"
#include "memory_block_file.h"

namespace {

using qad::bench::RunCounts;

// records and size describe one pass. Both are multiplied by the iteration count because the
// library divides totals by the time of the whole run: 3 passes over 1000 bytes count as 3000
// bytes.
void count_records(benchmark::State& state, uint64_t records, uint64_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["records_per_second"] = benchmark::Counter(
      static_cast<double>(records * state.iterations()), benchmark::Counter::kIsRate);
  // Not scaled by iterations, so it stays the record count of a single pass.
  state.counters["records"] = static_cast<double>(records);
}

// The file is loaded before the loop, so loading it is not timed. Each pass overwrites counts,
// which therefore holds one pass's figures afterwards, as count_records expects.
void filter_over_memory(benchmark::State& state, const std::string& path) {
  qad::testhost::MemoryBlockFile file(qad::bench::load_file(path));
  RunCounts counts;
  for (auto _ : state) {
    // Without this rewind the next pass would start where the last one stopped reading.
    file.pos = 0;
    counts = qad::bench::read_with_idle_host(file.block_file());
    benchmark::DoNotOptimize(counts);
  }
  count_records(state, counts.records, file.data.size());
}

// Opening and sizing are done once, outside the loop; a pass times the reads plus the setup and
// teardown inside read_with_idle_host.
void filter_over_file(benchmark::State& state, const std::string& path) {
  const qad::host::BlockFilePtr file = qad::host::open_file(path);
  const uint64_t size = qad::host::size_of(file.get());
  RunCounts counts;
  for (auto _ : state) {
    file->seek(file.get(), VW_SEEK_SET, 0);
    counts = qad::bench::read_with_idle_host(file.get());
    benchmark::DoNotOptimize(counts);
  }
  count_records(state, counts.records, size);
}

void take_loop_over_memory(benchmark::State& state, const std::string& path) {
  qad::testhost::MemoryBlockFile file(qad::bench::load_file(path));
  qad::bench::TakeTotals totals;
  for (auto _ : state) {
    file.pos = 0;
    totals = qad::bench::take_all(file.block_file());
    benchmark::DoNotOptimize(totals);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.data.size()));
  // The sum of one pass, since take_all starts from zero on each call.
  state.counters["byte_sum"] = static_cast<double>(totals.sum);
}

void read_syscall(benchmark::State& state, const std::string& path) {
  uint64_t size = 0;
  // read_all opens the file and allocates its buffer on each call, so both are timed here.
  for (auto _ : state) benchmark::DoNotOptimize(size = qad::bench::read_all(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The host's document reader on top: every value assembled into a Row.
void host_rows_over_file(benchmark::State& state, const qad::host::FilterLibrary* library,
                         const std::string& path) {
  const qad::host::BlockFilePtr file = qad::host::open_file(path);
  const uint64_t size = qad::host::size_of(file.get());
  uint64_t records = 0;
  // Handing over only the data pointer keeps the cost to assembling rows, not consuming them.
  const auto on_row = [](const qad::host::Row& row) {
    benchmark::DoNotOptimize(row.data());
    return true;
  };
  for (auto _ : state) {
    file->seek(file.get(), VW_SEEK_SET, 0);
    // Built anew in each pass, so its construction and destruction are timed too.
    qad::host::Document document(*library, file.get());
    records = document.read_rows(on_row);
  }
  count_records(state, records, size);
}

// The registered benchmarks run later and keep a copy of path but only a pointer to library, so
// library must outlive RunSpecifiedBenchmarks; main holds it until it returns.
void register_for(const std::string& path, const qad::host::FilterLibrary& library) {
  // data/sales.qad gives "sales", hence filter/memory/sales.
  const std::string name = std::filesystem::path(path).stem().string();
  benchmark::RegisterBenchmark(("filter/memory/" + name).c_str(), filter_over_memory, path);
  benchmark::RegisterBenchmark(("filter/file/" + name).c_str(), filter_over_file, path);
  benchmark::RegisterBenchmark(("take_loop/memory/" + name).c_str(), take_loop_over_memory, path);
  benchmark::RegisterBenchmark(("read/file/" + name).c_str(), read_syscall, path);
  benchmark::RegisterBenchmark(("host_rows/file/" + name).c_str(), host_rows_over_file, &library,
                               path);
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the benchmark options it knows out of argv, so it must come before the argc check and
  // the loop that treats each remaining argument as a file.
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " [benchmark options] FILE.qad...\n";
    return 1;
  }
  const qad::host::FilterLibrary library = qad::host::FilterLibrary::load();
  for (int i = 1; i < argc; ++i) register_for(argv[i], library);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
