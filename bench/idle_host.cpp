#include "idle_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "qad_proc.h"

namespace qad::bench {
namespace {

// Large enough that the system call, not the copy loop, sets the pace.
constexpr size_t kReadChunk = 64 * 1024;

RunCounts& counts_of(uintptr_t user1) { return *reinterpret_cast<RunCounts*>(user1); }

int32_t idle_section_kind(int32_t, uintptr_t, uintptr_t) { return 0; }
int32_t idle_columns(uintptr_t, uintptr_t) { return 0; }
int32_t idle_column_def(const ColumnDef*, uintptr_t, uintptr_t) { return 0; }

int32_t idle_field_text(const char*, uintptr_t user1, uintptr_t) {
  ++counts_of(user1).values;
  return 0;
}

int32_t idle_long_text(const char*, int32_t, int32_t, uintptr_t user1, uintptr_t) {
  ++counts_of(user1).values;
  return 0;
}

int32_t idle_break(int32_t kind, uint32_t, uintptr_t user1, uintptr_t) {
  if (kind == SO_BREAK_END) return 1;
  ++counts_of(user1).records;
  return 0;
}

// Typed here so that a routine that does not match its typedef fails to build.
constexpr SOSectionKindFn kSectionKind = &idle_section_kind;
constexpr SOColumnsBeginFn kColumnsBegin = &idle_columns;
constexpr SOColumnDefFn kColumnDef = &idle_column_def;
constexpr SOColumnsEndFn kColumnsEnd = &idle_columns;
constexpr SOFieldTextFn kFieldText = &idle_field_text;
constexpr SOLongTextFn kLongText = &idle_long_text;
constexpr SOBreakFn kBreak = &idle_break;

template <typename Fn>
void register_routine(QadProc* proc, int id, Fn fn) {
  VwSetSoRtn(id, reinterpret_cast<VwRoutine>(fn), proc);
}

void register_idle_routines(QadProc* proc) {
  register_routine(proc, SO_ID_SECTION_KIND, kSectionKind);
  register_routine(proc, SO_ID_COLUMNS_BEGIN, kColumnsBegin);
  register_routine(proc, SO_ID_COLUMN_DEF, kColumnDef);
  register_routine(proc, SO_ID_COLUMNS_END, kColumnsEnd);
  register_routine(proc, SO_ID_FIELD_TEXT, kFieldText);
  register_routine(proc, SO_ID_LONG_TEXT_FIRST, kLongText);
  register_routine(proc, SO_ID_LONG_TEXT_MORE, kLongText);
  register_routine(proc, SO_ID_BREAK, kBreak);
}

constexpr int32_t kNotADatabase = -3;

}  // namespace

RunCounts read_with_idle_host(BlockFile* block_file) {
  RunCounts counts;
  QadProc* proc = VwAllocProc();
  if (!proc) throw std::bad_alloc();
  CharFile* chars = nullptr;
  VwLocalUp(block_file, &chars, proc);
  if (!chars) {
    VwFreeProc(proc);
    throw std::bad_alloc();
  }
  register_idle_routines(proc);
  VwSetUser(reinterpret_cast<uintptr_t>(&counts), 0, proc);
  FilterInfo info{};
  const bool opened = VwStreamOpen(chars, 0, 0, &info, proc) != kNotADatabase;
  if (opened) {
    VwStreamSection(chars, proc);
    VwStreamRead(chars, proc);
  }
  BlockFile* given_back = nullptr;
  VwLocalDown(chars, &given_back, 0);
  VwFreeProc(proc);
  if (!opened) throw std::runtime_error("not a database");
  return counts;
}

uint64_t take_all(BlockFile* block_file) {
  CharFile* chars = VwBlockToChar(block_file);
  if (!chars) throw std::bad_alloc();
  uint64_t taken = 0;
  while (take(chars) >= 0) ++taken;
  VwCharToBlock(chars);
  return taken;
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
