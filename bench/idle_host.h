// The pieces the benchmarks share: a host whose output routines do nothing,
// and the two baselines the filter is measured against.
#ifndef QAD_BENCH_IDLE_HOST_H
#define QAD_BENCH_IDLE_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "vwqad.h"

namespace qad::bench {

struct RunCounts {
  uint64_t records = 0;
  uint64_t values = 0;  // field texts and long-text chunks handed over
};

// Opens one database on block_file and reads all its records through the
// filter's routines, called in-process, with output routines that only count.
RunCounts read_with_idle_host(BlockFile* block_file);

struct TakeTotals {
  uint64_t bytes = 0;
  uint64_t sum = 0;  // of every byte taken, so that each take's byte is used
};

// Takes every byte of block_file through a CharFile, one take at a time, the
// way the filter's readers do, and adds each byte to a sum: a host's loop
// uses what it takes, and without the use the load of the byte is dropped.
TakeTotals take_all(BlockFile* block_file);

// Reads the file with read(2) into one reused buffer; returns the bytes read.
uint64_t read_all(const std::string& path);

std::vector<uint8_t> load_file(const std::string& path);

}  // namespace qad::bench

#endif  // QAD_BENCH_IDLE_HOST_H
