// A host that gets the C interface wrong in the ways hosts do: NULL handles
// and answers, a BlockFile without its routines, a second VwLocalUp or
// VwLocalDown, the QadProc freed before VwLocalDown, a CharFile used after it
// went down, reads before an open, after a refused one or past the end, a
// read started from inside an output routine. Each scenario must end with the interface's error
// result or with nothing done, never with a crash, a double free or a leak (the sanitizer build
// runs these).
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
// and free the CharFile.
void any_order_of_release() {
  MemoryBlockFile file(small_file());
  QadProc *proc = VwAllocProc();
  CharFile *chars = nullptr;
  VwLocalUp(file.block_file(), &chars, proc);
  ASSERT_NE(chars, nullptr);
  VwFreeProc(proc);
  BlockFile *back = nullptr;
  VwLocalDown(chars, &back, 0);
  EXPECT_EQ(back, file.block_file());
}

// A second VwLocalUp while the first CharFile is in use makes none, and the
// first one still goes down once; after it went down, VwLocalUp takes the same
// CharFile up again over the new BlockFile, so no handle the host kept dangles.
void second_local_up_is_refused_while_in_use() {
  MemoryBlockFile file(small_file());
  MemoryBlockFile other(small_file());
  QadProc *proc = VwAllocProc();
  CharFile *first = nullptr;
  CharFile *second = reinterpret_cast<CharFile *>(&file);  // anything but null
  VwLocalUp(file.block_file(), &first, proc);
  ASSERT_NE(first, nullptr);
  for (BlockFile *block_file : {file.block_file(), other.block_file()}) {
    VwLocalUp(block_file, &second, proc);
    EXPECT_EQ(second, nullptr);
  }
  BlockFile *back = nullptr;
  VwLocalDown(first, &back, 0);
  EXPECT_EQ(back, file.block_file());
  VwLocalDown(first, &back, 0);
  EXPECT_EQ(back, nullptr);
  VwLocalUp(other.block_file(), &second, proc);
  EXPECT_EQ(second, first);
  EXPECT_EQ(VwCharTell(second), 0u);
  VwLocalDown(first, &back, 0);
  EXPECT_EQ(back, other.block_file());
  VwLocalDown(second, &back, 0);
  EXPECT_EQ(back, nullptr);
  VwFreeProc(proc);
}

// Every routine that would read through a CharFile given back by VwLocalDown
// (its QadProc still alive) answers the error result and hands nothing over.
void stream_routines_refuse_a_char_file_given_back() {
  Session s(small_file());
  ASSERT_EQ(s.open_result, VW_RESULT_OK);
  BlockFile *back = nullptr;
  VwLocalDown(s.chars, &back, 0);
  ASSERT_EQ(back, s.file.block_file());
  s.recorder.clear();
  FilterInfo info{};
  EXPECT_EQ(VwStreamOpen(s.chars, 0, 0, &info, s.proc), VW_RESULT_FAILED);
  EXPECT_EQ(s.section(), VW_RESULT_FAILED);
  EXPECT_EQ(s.read(), VW_RESULT_FAILED);
  EXPECT_EQ(s.read_record(s.save_data().record_pos), VW_RESULT_FAILED);
  EXPECT_EQ(VwStreamTell(s.chars, s.proc), VW_RESULT_FAILED);
  EXPECT_EQ(VwStreamSeek(s.chars, s.proc), VW_RESULT_FAILED);
  EXPECT_EQ(VwCharSeek(s.chars, 0, VW_SEEK_SET), VW_RESULT_FAILED);
  EXPECT_EQ(s.recorder.calls, std::vector<std::string>{});
}

// Before a database is opened, and after an open refused it, nothing is read.
void nothing_is_read_unless_opened() {
  const auto image = qad::writer::write(small_database(4));
  std::vector<uint8_t> no_records = image.bytes;
  no_records.resize(image.record_pos[0]);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{"zeros", std::vector<uint8_t>(8192, 0)},
                        {"empty", {}},
                        {"cut before the first record block", no_records}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.bytes);
    ASSERT_EQ(s.open_result, VW_RESULT_NOT_A_DATABASE);
    s.recorder.clear();
    EXPECT_EQ(s.section(), VW_RESULT_FAILED);
    EXPECT_EQ(s.read(), VW_RESULT_FAILED);
    EXPECT_EQ(s.read_record(image.record_pos[0]), VW_RESULT_FAILED);
    EXPECT_EQ(s.recorder.calls, std::vector<std::string>{});
  }
  MemoryBlockFile file(small_file());
  QadProc *proc = VwAllocProc();
  CharFile *chars = nullptr;
  VwLocalUp(file.block_file(), &chars, proc);
  EXPECT_EQ(VwStreamSection(chars, proc), VW_RESULT_FAILED);
  EXPECT_EQ(VwStreamRead(chars, proc), VW_RESULT_FAILED);
  EXPECT_EQ(VwStreamReadRecord(chars, image.record_pos[0], proc), VW_RESULT_FAILED);
  BlockFile *back = nullptr;
  VwLocalDown(chars, &back, 0);
  VwFreeProc(proc);
}

// After the end break VwStreamRead hands over nothing, whatever the host
// answered; a record is still read again by its position, and a point saved
// before the end reads on when it is put back, one saved at the end does not.
void nothing_is_read_past_the_end_break() {
  const auto image = qad::writer::write(small_database(4));
  for (const int32_t end_answer : {1, 0}) {
    SCOPED_TRACE(end_answer);
    Session s(image.bytes);
    s.section();
    s.recorder.on_break = [end_answer](int32_t kind, uint32_t) {
      return kind == SO_BREAK_END ? end_answer : 1;
    };
    VwStreamTell(s.chars, s.proc);
    const VwSaveData before_end = s.save_data();
    while (s.recorder.only("break 2").empty()) ASSERT_EQ(s.read(), VW_RESULT_OK);
    VwStreamTell(s.chars, s.proc);
    const VwSaveData at_end = s.save_data();
    s.recorder.clear();
    EXPECT_EQ(s.read(), VW_RESULT_FAILED);
    EXPECT_EQ(s.recorder.calls, std::vector<std::string>{});
    EXPECT_EQ(s.read_record(image.record_pos[1]), VW_RESULT_OK);
    EXPECT_EQ(s.recorder.only("break"),
              std::vector<std::string>{"break 5 " + std::to_string(image.record_pos[1])});
    VwSetData(&at_end, s.proc);
    VwStreamSeek(s.chars, s.proc);
    s.recorder.clear();
    EXPECT_EQ(s.read(), VW_RESULT_FAILED);
    EXPECT_EQ(s.recorder.calls, std::vector<std::string>{});
    VwSetData(&before_end, s.proc);
    VwStreamSeek(s.chars, s.proc);
    EXPECT_EQ(s.read(), VW_RESULT_OK);
    EXPECT_EQ(s.recorder.only("break"),
              std::vector<std::string>{"break 5 " + std::to_string(image.record_pos[0])});
  }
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
      {"a second VwLocalUp is refused while in use", second_local_up_is_refused_while_in_use},
      {"stream routines refuse a CharFile given back",
       stream_routines_refuse_a_char_file_given_back},
      {"nothing is read unless opened", nothing_is_read_unless_opened},
      {"nothing is read past the end break", nothing_is_read_past_the_end_break},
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
