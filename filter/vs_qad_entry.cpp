// The routine table, the lifecycle of a document's QadProc, the output
// routine slots and the answers to the host's information queries.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "qad_proc.h"

namespace {

// Named objects rather than bare constants because fill_filter_info copies them with memcpy, which
// needs an address.
constexpr uint16_t kFilterCode = VW_QAD_FILTER_CODE;
constexpr uint16_t kInfoWord = 1;
// Smallest table size, in entries, for which VwGetRtns also writes the VW_RTN_DO_SPECIAL entry.
constexpr unsigned kDoSpecialFromCount = 19;
constexpr uint16_t kInfoCode4Value = 400;
// Copied out in the machine's own byte order, so a little-endian host finds the bytes 78 56 34 12.
constexpr uint32_t kByteOrderMark = 0x12345678;
constexpr char kBuildDate[] = "Oct 12 1995";
constexpr char kBuildTime[] = "17:01:35";
// Table counts and query codes are judged by their low 16 bits alone: 0x10013 counts as 19.
constexpr unsigned kLowWordMask = 0xFFFF;

// Goes through memcpy so that answer may have any alignment, as the packed type ids need.
void write_u16(void *answer, uint16_t value) { std::memcpy(answer, &value, sizeof value); }

}  // namespace

void so_section_kind(QadProc *proc, int32_t kind) {
  if (auto fn = routine_for<SOSectionKindFn>(proc, SO_ID_SECTION_KIND))
    fn(kind, proc->user1, proc->user2);
}

void so_columns_begin(QadProc *proc) {
  if (auto fn = routine_for<SOColumnsBeginFn>(proc, SO_ID_COLUMNS_BEGIN))
    fn(proc->user1, proc->user2);
}

void so_column_def(QadProc *proc, const ColumnDef *column) {
  if (auto fn = routine_for<SOColumnDefFn>(proc, SO_ID_COLUMN_DEF))
    fn(column, proc->user1, proc->user2);
}

void so_columns_end(QadProc *proc) {
  if (auto fn = routine_for<SOColumnsEndFn>(proc, SO_ID_COLUMNS_END)) fn(proc->user1, proc->user2);
}

// The answer lands in proc->stop, which VwStreamRead tests after each record: zero reads on,
// anything else ends the loop. With no routine, kind itself is the answer. Only the low 16 bits
// are kept in stop, so 0x10000 would read on although the caller gets the full value back.
int32_t so_break(QadProc *proc, int32_t kind, uint32_t position) {
  auto fn = routine_for<SOBreakFn>(proc, SO_ID_BREAK);
  const int32_t answer = fn ? fn(kind, position, proc->user1, proc->user2) : kind;
  proc->stop = static_cast<uint16_t>(answer);
  return answer;
}

extern "C" {

// count governs only the last entry. The others are written whatever it says, so the table must
// have room for them.
void VwGetRtns(VwRoutine *table, unsigned int count) {
  if (!table) return;
  table[VW_RTN_STREAM_OPEN] = reinterpret_cast<VwRoutine>(&VwStreamOpen);
  table[VW_RTN_STREAM_SECTION] = reinterpret_cast<VwRoutine>(&VwStreamSection);
  table[VW_RTN_STREAM_READ] = reinterpret_cast<VwRoutine>(&VwStreamRead);
  table[VW_RTN_STREAM_TELL] = reinterpret_cast<VwRoutine>(&VwStreamTell);
  table[VW_RTN_STREAM_SEEK] = reinterpret_cast<VwRoutine>(&VwStreamSeek);
  table[VW_RTN_GET_INFO] = reinterpret_cast<VwRoutine>(&VwGetInfo);
  table[VW_RTN_GET_DATA] = reinterpret_cast<VwRoutine>(&VwGetData);
  table[VW_RTN_SET_DATA] = reinterpret_cast<VwRoutine>(&VwSetData);
  table[VW_RTN_LOCAL_UP] = reinterpret_cast<VwRoutine>(&VwLocalUp);
  table[VW_RTN_LOCAL_DOWN] = reinterpret_cast<VwRoutine>(&VwLocalDown);
  table[VW_RTN_ALLOC_PROC] = reinterpret_cast<VwRoutine>(&VwAllocProc);
  table[VW_RTN_FREE_PROC] = reinterpret_cast<VwRoutine>(&VwFreeProc);
  table[VW_RTN_SET_USER] = reinterpret_cast<VwRoutine>(&VwSetUser);
  table[VW_RTN_SET_SO_RTN] = reinterpret_cast<VwRoutine>(&VwSetSoRtn);
  table[VW_RTN_STREAM_CLOSE] = reinterpret_cast<VwRoutine>(&VwStreamClose);
  table[VW_RTN_UNUSED15] = nullptr;
  table[VW_RTN_UNUSED16] = nullptr;
  table[VW_RTN_STREAM_READ_RECORD] = reinterpret_cast<VwRoutine>(&VwStreamReadRecord);
  if ((count & kLowWordMask) >= kDoSpecialFromCount)
    table[VW_RTN_DO_SPECIAL] = reinterpret_cast<VwRoutine>(&VwDoSpecial);
}

// Cleared: the host may not read it before it is set, so zeros are allowed,
// and a QadProc used before its VwLocalUp holds no stale pointers.
QadProc *VwAllocProc(void) { return static_cast<QadProc *>(std::calloc(1, sizeof(QadProc))); }

// The local characters are released first, while proc can still be read.
void VwFreeProc(QadProc *proc) {
  if (!proc) return;
  release_local_chars(proc);
  std::free(proc);
}

// Both values are kept uninterpreted and passed as the last two arguments of the output routines.
void VwSetUser(uintptr_t user1, uintptr_t user2, QadProc *proc) {
  if (!proc) return;
  proc->user1 = user1;
  proc->user2 = user2;
}

// The id is narrowed to 16 bits before the range check, so 0x10001 means 1. Ids out of range are
// ignored, and a null fn puts the dummy routine in the slot instead of a null pointer.
void VwSetSoRtn(int id, VwRoutine fn, QadProc *proc) {
  const int16_t id16 = static_cast<int16_t>(id);
  if (!proc || id16 < SO_ID_FIRST || id16 > SO_ID_LAST) return;
  set_so_slot(proc, slot_of(id16), fn ? fn : dummy_routine());
}

// The saved state is the first VW_SAVE_DATA_SIZE bytes of QadProc as they lie in memory, so the
// order of its leading members is part of the format. buf16 must hold that many bytes.
void VwGetData(void *buf16, QadProc *proc) {
  if (buf16 && proc) std::memcpy(buf16, proc, VW_SAVE_DATA_SIZE);
}

// Overwrites the same leading bytes that VwGetData copied; members behind them keep their present
// values.
void VwSetData(const void *buf16, QadProc *proc) {
  if (buf16 && proc) std::memcpy(proc, buf16, VW_SAVE_DATA_SIZE);
}

// Frees nothing: the QadProc lives on until VwFreeProc.
void VwStreamClose(void *, void *) {}

void VwDoSpecial(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {}

void VwGetSectionData(void *, void *) {}

void VwSetSectionData(void *, void *) {}

// Gives back its first argument, which for a break is the kind, the same answer so_break uses when
// it finds no routine.
int32_t SODummy(intptr_t first, ...) { return static_cast<int32_t>(first); }

void *SUAlloc(uint32_t size, intptr_t) { return std::calloc(1, size); }

// Returns 1 when the code was answered, 0 for a null answer or an unknown code, leaving the buffer
// untouched. The bytes written depend on the code, so the host must supply enough room for the one
// it asks.
int32_t VwGetInfo(void *answer, unsigned int code, intptr_t) {
  if (!answer) return 0;
  switch (code & kLowWordMask) {
    case VW_INFO_SAVE_DATA_SIZE: write_u16(answer, VW_SAVE_DATA_SIZE); break;
    case VW_INFO_SO_RTNS_OFFSET: write_u16(answer, qad::kSoRtnsOffset); break;
    case VW_INFO_INIT_DATA_SIZE: write_u16(answer, sizeof VwQadInit); break;
    case VW_INFO_CODE4: write_u16(answer, kInfoCode4Value); break;
    case VW_INFO_ID_TABLE_SIZE: write_u16(answer, sizeof VwQadId); break;
    case VW_INFO_TYPE_COUNT: write_u16(answer, static_cast<uint16_t>(NTypesPerFilter)); break;
    // Ids are packed two bytes apart, the third at offset 4; the buffer needs twice the number
    // given for VW_INFO_TYPE_COUNT.
    case VW_INFO_TYPE_IDS: {
      auto *ids = static_cast<unsigned char *>(answer);
      for (uint32_t i = 0; i < NTypesPerFilter; ++i) write_u16(ids + 2 * i, VwQadId[i].type_id);
      break;
    }
    // sizeof takes the closing NUL along: 12 bytes here, 9 for the time.
    case VW_INFO_BUILD_DATE: std::memcpy(answer, kBuildDate, sizeof kBuildDate); break;
    case VW_INFO_BUILD_TIME: std::memcpy(answer, kBuildTime, sizeof kBuildTime); break;
    // A zero answer still returns 1, unlike an unknown code.
    case VW_INFO_CODE10:
    case VW_INFO_CODE11: write_u16(answer, 0); break;
    case VW_INFO_BYTE_ORDER: std::memcpy(answer, &kByteOrderMark, sizeof kByteOrderMark); break;
    default: return 0;
  }
  return 1;
}

}  // extern "C"

// The host's record is read by position; only these bytes are written.
void fill_filter_info(void *filter_info) {
  auto *info = static_cast<unsigned char *>(filter_info);
  std::memcpy(info + offsetof(FilterInfo, filter_code), &kFilterCode, sizeof kFilterCode);
  std::memcpy(info + offsetof(FilterInfo, info_word), &kInfoWord, sizeof kInfoWord);
  // Only the first table entry's name is given, with its NUL.
  std::memcpy(info + offsetof(FilterInfo, type_name), VwQadId[0].type_name,
              std::strlen(VwQadId[0].type_name) + 1);
}
