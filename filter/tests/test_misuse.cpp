// A host that gets the C interface wrong in the ways hosts do: NULL handles
// and answers, a BlockFile without its routines, a second VwLocalDown, the
// QadProc freed before VwLocalDown, a read started from inside an output
// routine. Each scenario must end with the interface's error result or with
// nothing done, never with a crash, a double free or a leak (the sanitizer
// build runs these).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixtures.h"
#include "qad_proc.h"

namespace {

using qad::test::small_database;
using qad::testhost::MemoryBlockFile;
using qad::testhost::Session;

std::vector<uint8_t> small_file() { return qad::writer::write(small_database(4)).bytes; }

struct Scenario {
  const char *name;
  std::function<void()> run;
};

// Every stream routine with one of its handles missing answers the error result.
void stream_routines_refuse_null_handles() {
  Session s(small_file());
  FilterInfo info{};
  EXPECT_EQ(VwStreamOpen(nullptr, 0, 0, &info, s.proc), VW_RESULT_FAILED);
  EXPECT_EQ(VwStreamOpen(s.chars, 0, 0, &info, nullptr), VW_RESULT_FAILED);
  EXPECT_EQ(VwStreamOpen(s.chars, 0, 0, nullptr, s.proc), VW_RESULT_FAILED);
  for (CharFile *chars : {static_cast<CharFile *>(nullptr), s.chars}) {
    QadProc *proc = chars ? nullptr : s.proc;
    EXPECT_EQ(VwStreamSection(chars, proc), VW_RESULT_FAILED);
    EXPECT_EQ(VwStreamRead(chars, proc), VW_RESULT_FAILED);
    EXPECT_EQ(VwStreamReadRecord(chars, 0, proc), VW_RESULT_FAILED);
    EXPECT_EQ(VwStreamTell(chars, proc), VW_RESULT_FAILED);
    EXPECT_EQ(VwStreamSeek(chars, proc), VW_RESULT_FAILED);
  }
  // The document is still whole afterwards.
  s.recorder.clear();
  EXPECT_EQ(s.section(), VW_RESULT_OK);
  EXPECT_EQ(s.read(), VW_RESULT_OK);
  EXPECT_EQ(s.recorder.only("break").size(), 3u);
}

void queries_and_setters_ignore_null() {
  for (unsigned code = 0; code <= VW_INFO_BYTE_ORDER + 1; ++code)
    EXPECT_EQ(VwGetInfo(nullptr, code, 0), 0) << code;
  VwGetRtns(nullptr, VW_RTN_COUNT);
  VwSetUser(1, 2, nullptr);
  VwSetSoRtn(SO_ID_BREAK, nullptr, nullptr);
  unsigned char save[VW_SAVE_DATA_SIZE] = {};
  VwGetData(save, nullptr);
  VwSetData(save, nullptr);
  Session s(small_file());
  VwGetData(nullptr, s.proc);
  VwSetData(nullptr, s.proc);
  EXPECT_EQ(s.save_data().record_pos, qad::writer::write(small_database(4)).record_pos[0]);
}

// VwLocalUp without a place for its answer, a BlockFile or a QadProc, or with
// a BlockFile lacking a routine the stream calls, makes no CharFile.
void local_up_refuses_what_it_cannot_read() {
  QadProc *proc = VwAllocProc();
  MemoryBlockFile file(small_file());
  VwLocalUp(file.block_file(), nullptr, proc);
  CharFile *chars = reinterpret_cast<CharFile *>(&file);  // anything but null
  VwLocalUp(nullptr, &chars, proc);
  EXPECT_EQ(chars, nullptr);
  VwLocalUp(file.block_file(), &chars, nullptr);
  EXPECT_EQ(chars, nullptr);
  using Remove = void (*)(BlockFile &);
  const Remove removals[] = {[](BlockFile &bf) { bf.read = nullptr; },
                             [](BlockFile &bf) { bf.seek = nullptr; },
                             [](BlockFile &bf) { bf.tell = nullptr; }};
  for (const Remove remove : removals) {
    MemoryBlockFile lacking(small_file());
    remove(lacking.slots);
    chars = reinterpret_cast<CharFile *>(&lacking);
    VwLocalUp(lacking.block_file(), &chars, proc);
    EXPECT_EQ(chars, nullptr);
  }
  BlockFile *back = file.block_file();
  VwLocalDown(nullptr, &back, 0);
  EXPECT_EQ(back, nullptr);
  VwFreeProc(proc);
}

// The first VwLocalDown gives the BlockFile back; a second one on the same
// live QadProc gives back nothing and frees nothing.
void second_local_down_does_nothing() {
  MemoryBlockFile file(small_file());
  QadProc *proc = VwAllocProc();
  CharFile *chars = nullptr;
  VwLocalUp(file.block_file(), &chars, proc);
  ASSERT_NE(chars, nullptr);
  BlockFile *back = nullptr;
  VwLocalDown(chars, &back, 0);
  EXPECT_EQ(back, file.block_file());
  VwLocalDown(chars, &back, 0);
  EXPECT_EQ(back, nullptr);
  VwLocalDown(chars, nullptr, 0);
  VwFreeProc(proc);
}

// Freeing the QadProc first still lets VwLocalDown give the BlockFile back
// and free the CharFile; VwLocalUp twice on one QadProc leaks neither.
void any_order_of_release() {
  MemoryBlockFile file(small_file());
  QadProc *proc = VwAllocProc();
  CharFile *first = nullptr;
  CharFile *second = nullptr;
  VwLocalUp(file.block_file(), &first, proc);
  VwLocalUp(file.block_file(), &second, proc);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  VwFreeProc(proc);
  BlockFile *back = nullptr;
  VwLocalDown(second, &back, 0);
  EXPECT_EQ(back, file.block_file());
  VwLocalDown(first, &back, 0);
  EXPECT_EQ(back, file.block_file());
}

// A stream routine called from inside an output routine is refused; the read
// that is running goes on as if nothing had happened.
void stream_routines_inside_output_routines_are_refused() {
  Session plain(small_file());
  plain.section();
  plain.read();
  Session s(small_file());
  std::vector<int32_t> answers;
  s.recorder.on_break = [&](int32_t kind, uint32_t position) {
    FilterInfo info{};
    answers.push_back(VwStreamRead(s.chars, s.proc));
    answers.push_back(VwStreamReadRecord(s.chars, position, s.proc));
    answers.push_back(VwStreamSection(s.chars, s.proc));
    answers.push_back(VwStreamOpen(s.chars, 0, 0, &info, s.proc));
    return kind == SO_BREAK_END ? 1 : 0;
  };
  s.section();
  EXPECT_EQ(s.read(), VW_RESULT_OK);
  EXPECT_EQ(s.recorder.calls, plain.recorder.calls);
  EXPECT_EQ(answers, std::vector<int32_t>(3 * 4, VW_RESULT_FAILED));
  // Once the read has returned, the routines serve again.
  EXPECT_EQ(s.read_record(qad::writer::write(small_database(4)).record_pos[0]), VW_RESULT_OK);
}

// VwAllocProc's record is cleared, so nothing in it points anywhere yet.
void alloc_proc_is_cleared() {
  QadProc *proc = VwAllocProc();
  const auto *bytes = reinterpret_cast<const unsigned char *>(proc);
  size_t set = 0;
  for (size_t i = 0; i < sizeof(QadProc); ++i) set += bytes[i] != 0;
  EXPECT_EQ(set, 0u);
  VwFreeProc(proc);
}

TEST(Misuse, EveryScenarioEndsCleanly) {
  const Scenario scenarios[] = {
      {"stream routines refuse null handles", stream_routines_refuse_null_handles},
      {"queries and setters ignore null", queries_and_setters_ignore_null},
      {"VwLocalUp refuses what it cannot read", local_up_refuses_what_it_cannot_read},
      {"a second VwLocalDown does nothing", second_local_down_does_nothing},
      {"release in any order", any_order_of_release},
      {"stream routines inside output routines are refused",
       stream_routines_inside_output_routines_are_refused},
      {"VwAllocProc is cleared", alloc_proc_is_cleared},
  };
  for (const Scenario &scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    scenario.run();
  }
}

}  // namespace
