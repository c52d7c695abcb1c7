/*
 * Host interface of the "Q&A Database" filter (libvs_qad.so).
 *
 * A host loads the library, asks VwGetRtns for the routine table, wraps its
 * BlockFile with VwLocalUp, registers its output routines by id and drives
 * the document: open, section, read. Everything the filter produces reaches
 * the host through those output routines. This header compiles as C and C++.
 */
#ifndef VWQAD_H
#define VWQAD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Handles                                                             */
/* ------------------------------------------------------------------ */

typedef struct QadProc QadProc;   /* per-document state, owned by the filter */
typedef struct CharFile CharFile; /* buffered stream, owned by the filter */
typedef struct BlockFile BlockFile;

/* Generic routine pointer: every slot of the routine table and of the output
 * table has this type; a routine is cast back to its own type before a call. */
typedef void (*VwRoutine)(void);

/* ------------------------------------------------------------------ */
/* The host's block file                                               */
/* ------------------------------------------------------------------ */

enum { VW_SEEK_SET = 0, VW_SEEK_CUR = 1, VW_SEEK_END = 2 };

enum {
  VW_OPEN_BY_NAME = 1,    /* name_or_record is a NUL-terminated file name */
  VW_OPEN_BY_BASENAME = 9 /* name_or_record is a BaseNameRecord */
};

typedef int32_t (*BlockCloseFn)(BlockFile *self);
typedef int32_t (*BlockReadFn)(BlockFile *self, void *dst, uint32_t size, uint32_t *count);
typedef int32_t (*BlockSeekFn)(BlockFile *self, int32_t origin, int32_t offset);
typedef int32_t (*BlockTellFn)(BlockFile *self, uint32_t *pos);
typedef int32_t (*BlockOpenFn)(BlockFile **out, int32_t kind, const void *name_or_record,
                               int32_t one);

/* A host's BlockFile begins with these seven slots; the host may append its
 * own members after them. Every routine answers 0 for success and nonzero
 * for failure; the filter does not look at what close answers. */
struct BlockFile {
  BlockCloseFn close;
  BlockReadFn read;
  VwRoutine unused2;
  BlockSeekFn seek;
  BlockTellFn tell;
  VwRoutine unused5;
  BlockOpenFn open;
};

#define VW_BASE_NAME_SIZE 256

typedef struct BaseNameRecord {
  BlockFile *parent;
  char name[VW_BASE_NAME_SIZE];
} BaseNameRecord;

/* VwBlockOpen's and VwCharBlockOpen's failure value: all bits set. */
#define VW_OPEN_FAILED ((void *)~(uintptr_t)0)

/* ------------------------------------------------------------------ */
/* Results and identity                                                */
/* ------------------------------------------------------------------ */

/* What the stream routines answer (VwStreamOpen, VwStreamSection,
 * VwStreamRead, VwStreamReadRecord, VwStreamSeek). */
enum {
  VW_RESULT_OK = 0,
  VW_RESULT_FAILED = -1, /* a seek the BlockFile refused, or a call the filter cannot serve */
  VW_RESULT_NOT_A_DATABASE = -3 /* VwStreamOpen: not a database the filter reads */
};

/* The file type the filter reads, as VwQadId and VwGetInfo list it. */
#define VW_QAD_TYPE_ID 1208
#define VW_QAD_FILTER_CODE 122
#define VW_QAD_TYPE_NAME "Q&A Database"

/* ------------------------------------------------------------------ */
/* Records shared with the host                                        */
/* ------------------------------------------------------------------ */

#define VW_SAVE_DATA_SIZE 16
#define VW_TYPE_NAME_SIZE 41
#define VW_COLUMN_NAME_SIZE 40

/* The 16-byte save data: the first bytes of the QadProc. */
typedef struct VwSaveData {
  uint32_t tell_pos;
  uint16_t record_no;
  uint16_t reserved;
  uint32_t next_block_pos;
  uint32_t record_pos;
} VwSaveData;

typedef struct IdentityEntry {
  uint16_t type_id;
  uint8_t filter_code;
  char type_name[VW_TYPE_NAME_SIZE];
} IdentityEntry;

/* The host's record given to VwStreamOpen; the filter writes only these. */
typedef struct FilterInfo {
  uint16_t filter_code;
  uint16_t info_word;
  char type_name[VW_TYPE_NAME_SIZE];
} FilterInfo;

enum {
  VW_VALUE_KIND_OTHER = 11, /* numbers, money, dates, times, second text type */
  VW_VALUE_KIND_TEXT = 12,
  VW_SUBTYPE_OTHER = 20
};

enum { VW_ALIGN_LEFT = 0, VW_ALIGN_RIGHT = 1, VW_ALIGN_CENTER = 2 };

typedef struct ColumnDef {
  uint16_t size; /* 60 */
  uint8_t reserved2[2];
  uint32_t cell_width;
  char name[VW_COLUMN_NAME_SIZE];
  uint16_t value_kind;
  uint8_t reserved50[6];
  uint16_t subtype;
  uint16_t align;
} ColumnDef;

/* ------------------------------------------------------------------ */
/* Output routines                                                     */
/* ------------------------------------------------------------------ */

enum {
  SO_ID_BREAK = 13,
  SO_ID_FIELD_TEXT = 17,
  SO_ID_LONG_TEXT_FIRST = 18,
  SO_ID_LONG_TEXT_MORE = 19,
  SO_ID_COLUMNS_BEGIN = 21,
  SO_ID_COLUMN_DEF = 23,
  SO_ID_COLUMNS_END = 25,
  SO_ID_SECTION_KIND = 26
};

#define SO_ID_FIRST 1
#define SO_ID_LAST 65
#define SO_SLOT_COUNT 65

enum { SO_SECTION_DATABASE = 2 };

enum {
  SO_BREAK_END = 2,   /* after the last record, position 0 */
  SO_BREAK_RECORD = 5 /* after each record, position of its block */
};

typedef int32_t (*SOSectionKindFn)(int32_t kind, uintptr_t user1, uintptr_t user2);
typedef int32_t (*SOColumnsBeginFn)(uintptr_t user1, uintptr_t user2);
typedef int32_t (*SOColumnDefFn)(const ColumnDef *column, uintptr_t user1, uintptr_t user2);
typedef int32_t (*SOColumnsEndFn)(uintptr_t user1, uintptr_t user2);
typedef int32_t (*SOFieldTextFn)(const char *text_or_null, uintptr_t user1, uintptr_t user2);
typedef int32_t (*SOLongTextFn)(const char *text, int32_t count, int32_t more, uintptr_t user1,
                                uintptr_t user2);
typedef int32_t (*SOBreakFn)(int32_t kind, uint32_t position, uintptr_t user1, uintptr_t user2);

/* ------------------------------------------------------------------ */
/* Routine table                                                       */
/* ------------------------------------------------------------------ */

enum {
  VW_RTN_STREAM_OPEN = 0,
  VW_RTN_STREAM_SECTION = 1,
  VW_RTN_STREAM_READ = 2,
  VW_RTN_STREAM_TELL = 3,
  VW_RTN_STREAM_SEEK = 4,
  VW_RTN_GET_INFO = 5,
  VW_RTN_GET_DATA = 6,
  VW_RTN_SET_DATA = 7,
  VW_RTN_LOCAL_UP = 8,
  VW_RTN_LOCAL_DOWN = 9,
  VW_RTN_ALLOC_PROC = 10,
  VW_RTN_FREE_PROC = 11,
  VW_RTN_SET_USER = 12,
  VW_RTN_SET_SO_RTN = 13,
  VW_RTN_STREAM_CLOSE = 14,
  VW_RTN_UNUSED15 = 15,
  VW_RTN_UNUSED16 = 16,
  VW_RTN_STREAM_READ_RECORD = 17,
  VW_RTN_DO_SPECIAL = 18,
  VW_RTN_COUNT = 19
};

typedef VwRoutine RoutineTable[VW_RTN_COUNT];

/* Information codes of VwGetInfo. */
enum {
  VW_INFO_SAVE_DATA_SIZE = 1,
  VW_INFO_SO_RTNS_OFFSET = 2,
  VW_INFO_INIT_DATA_SIZE = 3,
  VW_INFO_CODE4 = 4,
  VW_INFO_ID_TABLE_SIZE = 5,
  VW_INFO_TYPE_COUNT = 6,
  VW_INFO_TYPE_IDS = 7,
  VW_INFO_BUILD_DATE = 8,
  VW_INFO_BUILD_TIME = 9,
  VW_INFO_CODE10 = 10,
  VW_INFO_CODE11 = 11,
  VW_INFO_BYTE_ORDER = 12
};

/* Typed forms of the table's routines, for calls through the table. */
typedef int32_t (*VwStreamOpenFn)(CharFile *file, intptr_t unused1, intptr_t unused2,
                                  void *filter_info, QadProc *proc);
typedef int32_t (*VwStreamSectionFn)(CharFile *file, QadProc *proc);
typedef int32_t (*VwStreamReadFn)(CharFile *file, QadProc *proc);
typedef int32_t (*VwStreamTellFn)(CharFile *file, QadProc *proc);
typedef int32_t (*VwStreamSeekFn)(CharFile *file, QadProc *proc);
typedef int32_t (*VwGetInfoFn)(void *answer, unsigned int code, intptr_t ignored);
typedef void (*VwGetDataFn)(void *buf16, QadProc *proc);
typedef void (*VwSetDataFn)(const void *buf16, QadProc *proc);
typedef void (*VwLocalUpFn)(BlockFile *block_file, CharFile **charfile_out, QadProc *proc);
typedef void (*VwLocalDownFn)(CharFile *file, BlockFile **blockfile_out, intptr_t ignored);
typedef QadProc *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(QadProc *proc);
typedef void (*VwSetUserFn)(uintptr_t user1, uintptr_t user2, QadProc *proc);
typedef void (*VwSetSoRtnFn)(int id, VwRoutine fn, QadProc *proc);
typedef void (*VwStreamCloseFn)(void *ignored1, void *ignored2);
typedef int32_t (*VwStreamReadRecordFn)(CharFile *file, uint32_t position, QadProc *proc);
typedef void (*VwDoSpecialFn)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef void (*VwGetRtnsFn)(VwRoutine *table, unsigned int count);
typedef int32_t (*VwStreamSelectFn)(const uint8_t *fields, uint32_t count, QadProc *proc);

/* ------------------------------------------------------------------ */
/* Exported routines                                                   */
/* ------------------------------------------------------------------ */

/* The library is built with hidden visibility; these are its interface. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

void VwGetRtns(VwRoutine *table, unsigned int count);

QadProc *VwAllocProc(void);
void VwFreeProc(QadProc *proc);
void VwSetUser(uintptr_t user1, uintptr_t user2, QadProc *proc);
void VwSetSoRtn(int id, VwRoutine fn, QadProc *proc);
void VwGetData(void *buf16, QadProc *proc);
void VwSetData(const void *buf16, QadProc *proc);
void VwStreamClose(void *ignored1, void *ignored2);
void VwDoSpecial(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);
void VwGetSectionData(void *ignored1, void *ignored2);
void VwSetSectionData(void *ignored1, void *ignored2);
int32_t VwGetInfo(void *answer, unsigned int code, intptr_t ignored);

int32_t VwStreamOpen(CharFile *file, intptr_t unused1, intptr_t unused2, void *filter_info,
                     QadProc *proc);
int32_t VwStreamSection(CharFile *file, QadProc *proc);
int32_t VwStreamRead(CharFile *file, QadProc *proc);
int32_t VwStreamReadRecord(CharFile *file, uint32_t position, QadProc *proc);
int32_t VwStreamTell(CharFile *file, QadProc *proc);
int32_t VwStreamSeek(CharFile *file, QadProc *proc);

/* Not in the routine table (look it up by name; a filter without it reads
 * every field): chooses the fields that VwStreamRead and VwStreamReadRecord
 * read, from the next record on. fields holds one flag per field of the
 * opened database (count = the columns VwStreamSection announced); a field
 * whose flag is 0 is handed over as one SOFieldText call with null, whatever
 * its type, without its bytes being read or laid out. The values of the
 * other fields, the record breaks and their positions, the save data and
 * VwStreamTell stay what they are without a selection. count 0 (fields may
 * be null) reads every field again; so does VwStreamOpen. The array is
 * copied. VW_RESULT_FAILED, the selection left as it was, for another
 * count, a null fields with a count, a stream not opened, or a call from
 * inside an output routine. */
int32_t VwStreamSelect(const uint8_t *fields, uint32_t count, QadProc *proc);

void VwLocalUp(BlockFile *block_file, CharFile **charfile_out, QadProc *proc);
void VwLocalDown(CharFile *file, BlockFile **blockfile_out, intptr_t ignored);

CharFile *VwBlockToChar(BlockFile *block_file);
BlockFile *VwCharToBlock(CharFile *file);
uint32_t VwCharTell(CharFile *file);
int32_t VwCharSeek(CharFile *file, int32_t offset, int origin);
int32_t VwBlockRead(BlockFile *block_file, void *dst, unsigned int size, uint16_t *count);
int32_t VwBlockSeek(BlockFile *block_file, int32_t offset, int origin);
int32_t VwBlockTell(BlockFile *block_file);
int32_t VwBlockClose(BlockFile *block_file);
void *VwBlockOpen(BlockFile *block_file, const char *name, int flag);
void *VwCharBlockOpen(CharFile *file, const char *name, int flag);
int32_t VwCharBlockClose(CharFile *file);

/* Stands in every empty output slot; gives back its first argument. */
int32_t SODummy(intptr_t first, ...);
void *SUAlloc(uint32_t size, intptr_t ignored);

/* ------------------------------------------------------------------ */
/* Exported data objects                                               */
/* ------------------------------------------------------------------ */

#define VW_ID_ENTRIES 10
#define VW_MONTH_COUNT 12
#define VW_MONTH_NAME_SIZE 12

extern const uint32_t NTypesPerFilter;
extern const IdentityEntry VwQadId[VW_ID_ENTRIES];
extern const uint32_t InitDataOffset;
extern const char VwQadInit[VW_MONTH_COUNT][VW_MONTH_NAME_SIZE];

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* VWQAD_H */
