/*
 * Drives the filter through one whole document with output routines that merely count, and
 * supplies the byte-level baselines to compare it with. A run allocates the per-document state,
 * wraps the block file, registers the routines, then opens, selects the section and reads; the
 * counts build up in the host object through the callbacks. Setup failures are thrown as
 * exceptions.
 */
#include "idle_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "output_routines.h"
#include "qad_proc.h"

namespace qad::bench {
namespace {

// Large enough that the system call, not the copy loop, sets the pace.
constexpr size_t kReadChunk = 64 * 1024;

// Output routines that only count.
struct IdleHost {
  RunCounts counts;

  void section_kind(int32_t) {}
  void columns_begin() {}
  void column_def(const ColumnDef*) {}
  void columns_end() {}
  void field_text(const char*) { ++counts.values; }
  void long_text(bool, const char*, int32_t, int32_t) { ++counts.values; }
  int32_t record_break(int32_t kind, uint32_t) {
    // The end break follows the last record and is not one itself, so it is answered before the
    // count goes up.
    if (kind == SO_BREAK_END) return 1;
    ++counts.records;
    return 0;
  }
};

}  // namespace

RunCounts read_with_idle_host(BlockFile* block_file) {
  IdleHost host;
  QadProc* proc = VwAllocProc();
  if (!proc) throw std::bad_alloc();
  CharFile* chars = nullptr;
  VwLocalUp(block_file, &chars, proc);
  if (!chars) {
    VwFreeProc(proc);
    throw std::bad_alloc();
  }
  // Before the :: host means the namespace; the argument is the local IdleHost, which must live
  // until the read is done.
  host::register_output_routines(host, proc, &VwSetSoRtn, &VwSetUser);
  FilterInfo info{};
  const bool opened = VwStreamOpen(chars, 0, 0, &info, proc) != VW_RESULT_NOT_A_DATABASE;
  if (opened) {
    VwStreamSection(chars, proc);
    VwStreamRead(chars, proc);
  }
  BlockFile* given_back = nullptr;
  VwLocalDown(chars, &given_back, 0);
  VwFreeProc(proc);
  // Thrown only after the teardown above, so a refused file releases chars and proc as well.
  if (!opened) throw std::runtime_error("not a database");
  return host.counts;
}

TakeTotals take_all(BlockFile* block_file) {
  CharFile* chars = VwBlockToChar(block_file);
  if (!chars) throw std::bad_alloc();
  TakeTotals totals;
  // A zero byte is a valid take and goes on; only a negative value ends the loop.
  for (int c; (c = take(chars)) >= 0;) {
    ++totals.bytes;
    totals.sum += static_cast<uint64_t>(c);
  }
  VwCharToBlock(chars);
  return totals;
}

uint64_t read_all(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::vector<char> buffer(kReadChunk);
  uint64_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<uint64_t>(n);
  ::close(fd);
  return total;
}

std::vector<uint8_t> load_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qad::bench
