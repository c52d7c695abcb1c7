// Reads one database once and reports what it took, for peak-memory figures
// and instruction counts (run it under valgrind --tool=callgrind):
//
//   qad_bench_run filter|host|take FILE.qad
//
// filter: the filter with a host that does nothing; host: the host's document
// reader, every value assembled into rows; take: every byte taken through a
// CharFile by a plain loop. All read through the host's BlockFile over the
// file. Prints one line: mode, bytes, records, peak resident size in KiB.
#include <sys/resource.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "block_file.h"
#include "document.h"
#include "filter_library.h"
#include "idle_host.h"

namespace {

long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

uint64_t host_records(BlockFile* file) {
  const qad::host::FilterLibrary library = qad::host::FilterLibrary::load();
  qad::host::Document document(library, file);
  return document.read_rows([](const qad::host::Row&) { return true; });
}

uint64_t records_in_mode(const std::string& mode, BlockFile* file) {
  if (mode == "filter") return qad::bench::read_with_idle_host(file).records;
  if (mode == "host") return host_records(file);
  if (mode == "take") {
    qad::bench::take_all(file);
    return 0;  // the loop sees bytes, not records
  }
  throw std::invalid_argument("unknown mode " + mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " filter|host|take FILE.qad\n";
    return 1;
  }
  try {
    const qad::host::BlockFilePtr file = qad::host::open_file(argv[2]);
    const uint64_t size = qad::host::size_of(file.get());
    const uint64_t records = records_in_mode(argv[1], file.get());
    std::cout << argv[1] << ' ' << size << ' ' << records << ' ' << peak_resident_kib() << '\n';
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}
