// Reading allocates nothing: the filter's only allocations are the QadProc
// and the CharFile. malloc and friends are wrapped at link time for this
// program, so every call from the filter's objects is counted.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures.h"

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *p, size_t size);
}

namespace {
thread_local long allocations = 0;
}

extern "C" {
void *__wrap_malloc(size_t size) {
  ++allocations;
  return __real_malloc(size);
}
void *__wrap_calloc(size_t n, size_t size) {
  ++allocations;
  return __real_calloc(n, size);
}
void *__wrap_realloc(void *p, size_t size) {
  ++allocations;
  return __real_realloc(p, size);
}
}

namespace {

using qad::testhost::MemoryBlockFile;

// A host whose routines do nothing but count.
struct Counts {
  long values = 0, records = 0;
};
int32_t count_text(const char *, uintptr_t u1, uintptr_t) {
  ++reinterpret_cast<Counts *>(u1)->values;
  return 0;
}
int32_t count_chunk(const char *, int32_t, int32_t, uintptr_t u1, uintptr_t) {
  ++reinterpret_cast<Counts *>(u1)->values;
  return 0;
}
int32_t count_break(int32_t kind, uint32_t, uintptr_t u1, uintptr_t) {
  ++reinterpret_cast<Counts *>(u1)->records;
  return kind == SO_BREAK_END;
}

qad::writer::Database many_records(int n) {
  qad::writer::Database db;
  db.fields = {qad::writer::Field::text("T"),        qad::writer::Field::number("N", 2, true),
               qad::writer::Field::money("M", true), qad::writer::Field::date("D"),
               qad::writer::Field::time("H"),        qad::writer::Field::text2("U")};
  for (int i = 0; i < n; ++i)
    db.records.push_back({i % 5 ? "short" : std::string(300, 'x'), std::to_string(i) + ".25",
                          "1234.5", "1995/03/05", "14:30", "code"});
  return db;
}

struct ReadRun {
  long allocations_during_read;
  int block_file_calls;
  Counts counts;
};

// With fields, only those flagged are read.
ReadRun read_all(const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &fields = {}) {
  MemoryBlockFile file(bytes);
  QadProc *proc = VwAllocProc();
  CharFile *chars;
  VwLocalUp(file.block_file(), &chars, proc);
  ReadRun run{};
  VwSetUser(reinterpret_cast<uintptr_t>(&run.counts), 0, proc);
  VwSetSoRtn(SO_ID_FIELD_TEXT, reinterpret_cast<VwRoutine>(count_text), proc);
  VwSetSoRtn(SO_ID_LONG_TEXT_FIRST, reinterpret_cast<VwRoutine>(count_chunk), proc);
  VwSetSoRtn(SO_ID_LONG_TEXT_MORE, reinterpret_cast<VwRoutine>(count_chunk), proc);
  VwSetSoRtn(SO_ID_BREAK, reinterpret_cast<VwRoutine>(count_break), proc);
  FilterInfo info;
  const long before = allocations;
  EXPECT_EQ(VwStreamOpen(chars, 0, 0, &info, proc), 0);
  VwStreamSection(chars, proc);
  EXPECT_EQ(VwStreamSelect(fields.data(), static_cast<uint32_t>(fields.size()), proc), 0);
  VwStreamRead(chars, proc);
  run.allocations_during_read = allocations - before;
  run.block_file_calls = file.total_calls();
  BlockFile *back;
  VwLocalDown(chars, &back, 0);
  VwFreeProc(proc);
  return run;
}

TEST(Allocations, OnlyTheTwoRecordsOfADocument) {
  const long before = allocations;
  QadProc *proc = VwAllocProc();
  MemoryBlockFile file;
  CharFile *chars;
  VwLocalUp(file.block_file(), &chars, proc);
  EXPECT_EQ(allocations - before, 2);
  BlockFile *back;
  VwLocalDown(chars, &back, 0);
  VwFreeProc(proc);
}

TEST(Allocations, ReadingAHundredThousandRecordsAllocatesNothingAndStaysLinear) {
  const auto small = qad::writer::write(many_records(10000)).bytes;
  const auto large = qad::writer::write(many_records(100000)).bytes;
  const ReadRun a = read_all(small);
  const ReadRun b = read_all(large);
  EXPECT_EQ(a.allocations_during_read, 0);
  EXPECT_EQ(b.allocations_during_read, 0);
  EXPECT_EQ(b.counts.records, 100001);  // every record, then the end break
  // The work, counted as calls into the BlockFile, grows with the file and no faster.
  const double ratio = static_cast<double>(b.block_file_calls) / a.block_file_calls;
  const double size_ratio = static_cast<double>(large.size()) / static_cast<double>(small.size());
  EXPECT_NEAR(ratio, size_ratio, 0.1 * size_ratio);
}

TEST(Allocations, ReadingSomeFieldsAllocatesNothingAndHandsEveryFieldOver) {
  const auto bytes = qad::writer::write(many_records(10000)).bytes;
  const ReadRun whole = read_all(bytes);
  const ReadRun part = read_all(bytes, {0, 1, 0, 0, 1, 0});
  EXPECT_EQ(part.allocations_during_read, 0);
  EXPECT_EQ(part.counts.records, whole.counts.records);
  // The long texts left out are one value each, not a chunk each.
  EXPECT_EQ(part.counts.values, 6 * 10000);
  EXPECT_LT(part.counts.values, whole.counts.values);
}

}  // namespace
