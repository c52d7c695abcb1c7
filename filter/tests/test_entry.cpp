// The routine table, the output slots, the save data and the information
// queries.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "qad_proc.h"
#include "recorder.h"

namespace {

// The cast gives routines of different signatures one type to store and compare. A routine must be
// cast back to its own signature before it is called.
VwRoutine as_routine(auto fn) { return reinterpret_cast<VwRoutine>(fn); }
const VwRoutine kDummy = as_routine(&SODummy);
// A slot still holding this value was not written, which a null or a dummy could not show.
const VwRoutine kSentinel = as_routine(+[] {});

// Ignores its arguments, so an answer of 7 shows that this routine was the one called.
int32_t some_break(int32_t, uint32_t, uintptr_t, uintptr_t) { return 7; }

// Keeps a proc with its file up for the length of a test. The file is a member, so it outlives the
// destructor's body, where VwLocalDown must come before VwFreeProc.
struct Proc {
  QadProc *proc = VwAllocProc();
  CharFile *chars = nullptr;
  qad::testhost::MemoryBlockFile file;
  Proc() { VwLocalUp(file.block_file(), &chars, proc); }
  ~Proc() {
    BlockFile *back;
    VwLocalDown(chars, &back, 0);
    VwFreeProc(proc);
  }
};

TEST(RoutineTable, FillsSlotsByCount) {
  for (unsigned count : {18u, 19u, 20u, 0x10013u}) {
    VwRoutine table[VW_RTN_COUNT];
    // Filling the table first tells a slot set to null, such as the two unused ones, from a slot
    // left alone.
    std::fill(std::begin(table), std::end(table), kSentinel);
    VwGetRtns(table, count);
    EXPECT_EQ(table[VW_RTN_STREAM_OPEN], as_routine(&VwStreamOpen));
    EXPECT_EQ(table[VW_RTN_STREAM_SECTION], as_routine(&VwStreamSection));
    EXPECT_EQ(table[VW_RTN_STREAM_READ], as_routine(&VwStreamRead));
    EXPECT_EQ(table[VW_RTN_STREAM_TELL], as_routine(&VwStreamTell));
    EXPECT_EQ(table[VW_RTN_STREAM_SEEK], as_routine(&VwStreamSeek));
    EXPECT_EQ(table[VW_RTN_GET_INFO], as_routine(&VwGetInfo));
    EXPECT_EQ(table[VW_RTN_GET_DATA], as_routine(&VwGetData));
    EXPECT_EQ(table[VW_RTN_SET_DATA], as_routine(&VwSetData));
    EXPECT_EQ(table[VW_RTN_LOCAL_UP], as_routine(&VwLocalUp));
    EXPECT_EQ(table[VW_RTN_LOCAL_DOWN], as_routine(&VwLocalDown));
    EXPECT_EQ(table[VW_RTN_ALLOC_PROC], as_routine(&VwAllocProc));
    EXPECT_EQ(table[VW_RTN_FREE_PROC], as_routine(&VwFreeProc));
    EXPECT_EQ(table[VW_RTN_SET_USER], as_routine(&VwSetUser));
    EXPECT_EQ(table[VW_RTN_SET_SO_RTN], as_routine(&VwSetSoRtn));
    EXPECT_EQ(table[VW_RTN_STREAM_CLOSE], as_routine(&VwStreamClose));
    EXPECT_EQ(table[VW_RTN_UNUSED15], nullptr);
    EXPECT_EQ(table[VW_RTN_UNUSED16], nullptr);
    EXPECT_EQ(table[VW_RTN_STREAM_READ_RECORD], as_routine(&VwStreamReadRecord));
    // Only the low 16 bits of the count matter: 0x10013 is 19.
    const bool special = (count & 0xFFFF) >= 19;
    // With a count of 18 the last slot must keep the sentinel, since a host asking for 18 may have
    // room for no more.
    EXPECT_EQ(table[VW_RTN_DO_SPECIAL], special ? as_routine(&VwDoSpecial) : kSentinel) << count;
  }
}

TEST(OutputSlots, LocalUpResetsEverySlotEvenWithoutAFile) {
  QadProc *proc = VwAllocProc();
  for (int slot = 0; slot < SO_SLOT_COUNT; ++slot) set_so_slot(proc, slot, kSentinel);
  // An invalid address on purpose: VwLocalUp has to replace it before VwLocalDown uses it.
  CharFile *chars = reinterpret_cast<CharFile *>(1);
  qad::testhost::MemoryBlockFile file;
  VwLocalUp(file.block_file(), &chars, proc);
  for (int slot = 0; slot < SO_SLOT_COUNT; ++slot) EXPECT_EQ(so_slot(proc, slot), kDummy);
  BlockFile *back = nullptr;
  VwLocalDown(chars, &back, 0);
  EXPECT_EQ(back, file.block_file());
  VwFreeProc(proc);
}

TEST(OutputSlots, IdsMapToTheirSlots) {
  struct Case {
    int id;
    int slot;  // -1: no slot changes
  };
  // Most ids map to id - 1, but 14, 15 and 16 are rotated to slots 15, 13 and 14. Valid ids run
  // from 1 to 65. The low 16 bits of -1 are 0xFFFF, which is out of range.
  const Case cases[] = {
      {1, 0},   {13, 12}, {14, 15}, {15, 13}, {16, 14},    {17, 16},
      {65, 64}, {0, -1},  {66, -1}, {-1, -1}, {0x10001, 0}};  // the id's low 16 bits count
  for (const Case &c : cases) {
    // A new Proc for each case starts with every slot at the dummy, so one case's registration
    // can't show up in the next.
    Proc p;
    VwSetSoRtn(c.id, kSentinel, p.proc);
    for (int slot = 0; slot < SO_SLOT_COUNT; ++slot)
      EXPECT_EQ(so_slot(p.proc, slot), slot == c.slot ? kSentinel : kDummy)
          << "id " << c.id << " slot " << slot;
  }
}

// Registering null does not keep the earlier routine: it puts the dummy back, and the slot can
// then be registered again.
TEST(OutputSlots, NullRoutineLeavesDummyAndLaterRegistrationWins) {
  Proc p;
  VwSetSoRtn(SO_ID_BREAK, kSentinel, p.proc);
  VwSetSoRtn(SO_ID_BREAK, nullptr, p.proc);
  EXPECT_EQ(so_slot(p.proc, 12), kDummy);
  VwSetSoRtn(SO_ID_BREAK, as_routine(&some_break), p.proc);
  EXPECT_EQ(so_break(p.proc, SO_BREAK_RECORD, 0), 7);
}

// The dummy returns its first argument, which for a break is the kind. A host that registers no
// break routine therefore answers with the kind itself, and so_break keeps that answer in
// proc->stop.
TEST(OutputSlots, UnregisteredBreakGivesBackTheKind) {
  Proc p;
  EXPECT_EQ(so_break(p.proc, SO_BREAK_RECORD, 123), SO_BREAK_RECORD);
  EXPECT_EQ(p.proc->stop, SO_BREAK_RECORD);
  EXPECT_EQ(so_break(p.proc, SO_BREAK_END, 0), SO_BREAK_END);
}

// VwLocalUp sets every slot back to the dummy, so a host must register its routines after it, each
// time.
TEST(OutputSlots, RegistrationBeforeLocalUpIsLost) {
  Proc p;
  BlockFile *back;
  VwLocalDown(p.chars, &back, 0);
  VwSetSoRtn(SO_ID_BREAK, as_routine(&some_break), p.proc);
  CharFile *again = nullptr;
  VwLocalUp(p.file.block_file(), &again, p.proc);
  // The same CharFile comes back on the second call, so p.chars is still the right one for the
  // destructor to take down.
  EXPECT_EQ(again, p.chars);
  EXPECT_EQ(so_break(p.proc, SO_BREAK_END, 0), SO_BREAK_END);
}

// The save data is the first VW_SAVE_DATA_SIZE bytes of the proc, which is why the test can fill
// and compare it through the proc pointer. The differing fill values on either side show a copy
// that runs too long.
TEST(SaveData, CopiesExactlySixteenBytesBetweenProcs) {
  Proc a, b;
  std::memset(a.proc, 0xAB, VW_SAVE_DATA_SIZE);
  std::memset(b.proc, 0x11, VW_SAVE_DATA_SIZE + 4);  // the save data and the byte after it
  unsigned char buffer[VW_SAVE_DATA_SIZE + 4];
  std::memset(buffer, 0xEE, sizeof buffer);
  VwGetData(buffer, a.proc);
  EXPECT_EQ(buffer[VW_SAVE_DATA_SIZE], 0xEE);
  VwSetData(buffer, b.proc);
  EXPECT_EQ(std::memcmp(a.proc, b.proc, VW_SAVE_DATA_SIZE), 0);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(b.proc)[VW_SAVE_DATA_SIZE], 0x11);
}

TEST(Lifecycle, FreeOfNullAndTheNoOpRoutines) {
  VwFreeProc(nullptr);
  VwStreamClose(nullptr, nullptr);
  VwDoSpecial(1, 2, 3, 4, 5, 6);
  VwGetSectionData(nullptr, nullptr);
  VwSetSectionData(nullptr, nullptr);
  EXPECT_EQ(SODummy(42, "ignored", 3), 42);
  // The block comes from the malloc family: it is released with std::free, not through the filter.
  auto *zeroed = static_cast<unsigned char *>(SUAlloc(100, 0));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zeroed[i], 0);
  std::free(zeroed);
}

TEST(GetInfo, AnswersEachCodeWithExactBytes) {
  struct Case {
    unsigned code;
    std::vector<uint8_t> bytes;  // native order, as written
  };
  auto u16 = [](uint16_t v) {
    std::vector<uint8_t> b(2);
    std::memcpy(b.data(), &v, 2);
    return b;
  };
  // Code 12 answers with this number in native order, which shows the byte order: a little-endian
  // machine stores 78 56 34 12.
  uint32_t mark = 0x12345678;
  std::vector<uint8_t> mark_bytes(4);
  std::memcpy(mark_bytes.data(), &mark, 4);
  const Case cases[] = {
      {1, u16(16)},
      {2, u16(2180)},
      {3, u16(144)},
      {4, u16(400)},
      {5, u16(440)},
      {6, u16(1)},
      {7, u16(1208)},
      {8, std::vector<uint8_t>(std::begin("Oct 12 1995"), std::end("Oct 12 1995"))},
      {9, std::vector<uint8_t>(std::begin("17:01:35"), std::end("17:01:35"))},
      {10, u16(0)},
      {11, u16(0)},
      {12, mark_bytes},
  };
  for (const Case &c : cases) {
    std::array<uint8_t, 32> answer;
    answer.fill(0xCC);
    EXPECT_EQ(VwGetInfo(answer.data(), c.code, 0), 1) << c.code;
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), answer.begin())) << c.code;
    // The byte just after the expected answer must keep its fill: for a two-byte answer that is
    // answer[2].
    EXPECT_EQ(answer[c.bytes.size()], 0xCC) << "code " << c.code << " wrote too much";
  }
  // Codes 0 and 13 lie just outside the range 1 to 12. An unknown code returns 0 and leaves the
  // buffer as it was.
  for (unsigned code : {0u, 13u, 0xFFFFu}) {
    std::array<uint8_t, 32> answer;
    answer.fill(0xCC);
    EXPECT_EQ(VwGetInfo(answer.data(), code, 0), 0);
    for (uint8_t b : answer) EXPECT_EQ(b, 0xCC);
  }
}

TEST(Identity, DataObjects) {
  EXPECT_EQ(NTypesPerFilter, 1u);
  EXPECT_EQ(InitDataOffset, 2036u);
  EXPECT_EQ(VwQadId[0].type_id, 1208);
  EXPECT_EQ(VwQadId[0].filter_code, 122);
  EXPECT_STREQ(VwQadId[0].type_name, "Q&A Database");
  // Every entry after the first must be zero in all its bytes, padding included.
  for (int i = 1; i < VW_ID_ENTRIES; ++i) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&VwQadId[i]);
    for (size_t k = 0; k < sizeof(IdentityEntry); ++k) ASSERT_EQ(bytes[k], 0);
  }
  EXPECT_EQ(sizeof VwQadInit, 144u);
  // memcmp covers the nulls after the text as well, where a string comparison would stop at the
  // first one. "May " is 4 characters and 8 nulls, 12 bytes in all.
  EXPECT_EQ(std::memcmp(VwQadInit[4], "May \0\0\0\0\0\0\0\0", 12), 0);
  EXPECT_EQ(std::memcmp(VwQadInit[5], "June \0\0\0\0\0\0\0", 12), 0);
  EXPECT_STREQ(VwQadInit[8], "September ");
}

}  // namespace
