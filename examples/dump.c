/*
 * dump: a minimal host of the "Q&A Database" filter in plain C.
 *
 *   dump DATABASE [FILTER]
 *
 * Loads the filter with dlopen (FILTER, or libvs_qad.so.0 on the library
 * search path), opens DATABASE through a BlockFile over stdio, prints the
 * columns, then every record with one value a line. Bytes outside printable
 * ASCII are shown as \xNN: the values are in the file's code page, which a
 * real host converts. host.md, the host integrator's guide, explains every
 * call made here.
 */
#define _POSIX_C_SOURCE 200809L /* strnlen */

#include <dlfcn.h>
#include <qad/vwqad.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { OUTPUT_GO_ON = 0 }; /* a record break's answer: read on */

/* ---- The BlockFile: the seven slots, then our own member ----------------- */

typedef struct StdioBlockFile {
  BlockFile slots; /* must come first: the filter sees a BlockFile */
  FILE *file;
} StdioBlockFile;

static FILE *stream_of(BlockFile *self) { return ((StdioBlockFile *)self)->file; }

static int32_t file_close(BlockFile *self) {
  fclose(stream_of(self));
  free(self);
  return 0;
}

static int32_t file_read(BlockFile *self, void *dst, uint32_t size, uint32_t *count) {
  *count = (uint32_t)fread(dst, 1, size, stream_of(self));
  return ferror(stream_of(self)) ? 1 : 0; /* a short count at the end is no failure */
}

static int32_t file_seek(BlockFile *self, int32_t origin, int32_t offset) {
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < VW_SEEK_SET || origin > VW_SEEK_END) return 1;
  /* Positions are unsigned 32-bit numbers carried in the signed argument. */
  const long target = origin == VW_SEEK_SET ? (long)(uint32_t)offset : (long)offset;
  return fseek(stream_of(self), target, whence[origin]) == 0 ? 0 : 1;
}

static int32_t file_tell(BlockFile *self, uint32_t *pos) {
  const long at = ftell(stream_of(self));
  if (at < 0) return 1;
  *pos = (uint32_t)at;
  return 0;
}

static BlockFile *open_block_file(const char *path);

/* The filter asks for other files by name; a database never needs one, but
 * a host answers: kind 1 is a path, kind 9 a name beside the parent file. */
static int32_t file_open(BlockFile **out, int32_t kind, const void *name_or_record, int32_t one) {
  (void)one;
  *out = kind == VW_OPEN_BY_NAME ? open_block_file((const char *)name_or_record) : NULL;
  return *out ? 0 : 1;
}

static BlockFile *open_block_file(const char *path) {
  StdioBlockFile *bf = calloc(1, sizeof *bf);
  if (!bf) return NULL;
  bf->file = fopen(path, "rb");
  if (!bf->file) {
    free(bf);
    return NULL;
  }
  bf->slots.close = file_close;
  bf->slots.read = file_read;
  bf->slots.seek = file_seek;
  bf->slots.tell = file_tell;
  bf->slots.open = file_open;
  return &bf->slots;
}

/* ---- Output routines: what the filter hands over -------------------------- */

#define MAX_COLUMNS 8192

typedef struct Dump {
  char (*names)[VW_COLUMN_NAME_SIZE];
  int columns;
  int value; /* index of the next value in the record */
  long records;
} Dump;

static Dump *dump_of(uintptr_t user1) { return (Dump *)user1; }

static void print_bytes(const char *text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const unsigned char c = (unsigned char)text[i];
    if (c >= 0x20 && c < 0x7F && c != '\\')
      putchar(c);
    else
      printf("\\x%02X", c);
  }
}

static const char *align_name(uint16_t align) {
  return align == VW_ALIGN_RIGHT ? "right" : align == VW_ALIGN_CENTER ? "center" : "left";
}

static int32_t on_column(const ColumnDef *column, uintptr_t user1, uintptr_t user2) {
  (void)user2;
  Dump *dump = dump_of(user1);
  const size_t length = strnlen(column->name, VW_COLUMN_NAME_SIZE);
  if (dump->columns < MAX_COLUMNS) memcpy(dump->names[dump->columns], column->name, length);
  printf("column %d: ", ++dump->columns);
  print_bytes(column->name, length);
  printf(" (%s, %s)\n", column->value_kind == VW_VALUE_KIND_TEXT ? "text" : "other",
         align_name(column->align));
  return 0;
}

static void begin_value(Dump *dump) {
  const int index = dump->value++;
  printf("  ");
  if (index < dump->columns && index < MAX_COLUMNS)
    print_bytes(dump->names[index], strnlen(dump->names[index], VW_COLUMN_NAME_SIZE));
  printf(": ");
}

static int32_t on_field_text(const char *text_or_null, uintptr_t user1, uintptr_t user2) {
  (void)user2;
  begin_value(dump_of(user1));
  if (text_or_null)
    print_bytes(text_or_null, strlen(text_or_null));
  else
    printf("(empty)"); /* an empty number, money, date or time */
  putchar('\n');
  return 0;
}

/* Long texts of the first text type come in chunks; count bytes each. */
static int32_t on_long_text_first(const char *text, int32_t count, int32_t more, uintptr_t user1,
                                  uintptr_t user2) {
  (void)user2;
  begin_value(dump_of(user1));
  print_bytes(text, (size_t)count);
  if (!more) putchar('\n');
  return 0;
}

static int32_t on_long_text_more(const char *text, int32_t count, int32_t more, uintptr_t user1,
                                 uintptr_t user2) {
  (void)user1;
  (void)user2;
  print_bytes(text, (size_t)count);
  if (!more) putchar('\n');
  return 0;
}

static int32_t on_break(int32_t kind, uint32_t position, uintptr_t user1, uintptr_t user2) {
  (void)position;
  (void)user2;
  Dump *dump = dump_of(user1);
  if (kind != SO_BREAK_RECORD) return OUTPUT_GO_ON;
  dump->value = 0;
  printf("end of record %ld\n", ++dump->records);
  return OUTPUT_GO_ON;
}

/* ---- Driving the filter --------------------------------------------------- */

typedef struct Filter {
  void *library;
  RoutineTable table;
  const char *init_data; /* the month names each QadProc gets a copy of */
  uint32_t init_offset;
  uint16_t init_size;
} Filter;

/* A two-byte answer of VwGetInfo; 0 when the code is not known. */
static uint16_t info_u16(const Filter *filter, unsigned code) {
  unsigned char answer[2] = {0};
  uint16_t value = 0;
  if (((VwGetInfoFn)filter->table[VW_RTN_GET_INFO])(answer, code, 0) == 0) return 0;
  memcpy(&value, answer, sizeof value);
  return value;
}

/* The library names the file type read here among its first `types` entries. */
static int reads_qad(const IdentityEntry *ids, uint32_t types) {
  for (uint32_t i = 0; i < types && i < VW_ID_ENTRIES; ++i)
    if (ids[i].type_id == VW_QAD_TYPE_ID &&
        strncmp(ids[i].type_name, VW_QAD_TYPE_NAME, VW_TYPE_NAME_SIZE) == 0)
      return 1;
  return 0;
}

static int load_filter(Filter *filter, const char *path) {
  filter->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!filter->library) {
    fprintf(stderr, "dump: cannot load the filter: %s\n", dlerror());
    return 0;
  }
  VwGetRtnsFn get_rtns = (VwGetRtnsFn)dlsym(filter->library, "VwGetRtns");
  const uint32_t *types = dlsym(filter->library, "NTypesPerFilter");
  const IdentityEntry *ids = dlsym(filter->library, "VwQadId");
  const uint32_t *offset = dlsym(filter->library, "InitDataOffset");
  filter->init_data = dlsym(filter->library, "VwQadInit");
  if (!get_rtns || !types || !ids || !offset || !filter->init_data || !reads_qad(ids, *types)) {
    fprintf(stderr, "dump: %s is not a filter of \"%s\" files\n", path, VW_QAD_TYPE_NAME);
    return 0;
  }
  memset(filter->table, 0, sizeof filter->table);
  get_rtns(filter->table, VW_RTN_COUNT);
  if (!filter->table[VW_RTN_GET_INFO] ||
      info_u16(filter, VW_INFO_SAVE_DATA_SIZE) != VW_SAVE_DATA_SIZE) {
    fprintf(stderr, "dump: %s does not answer as the filter does\n", path);
    return 0;
  }
  filter->init_offset = *offset;
  filter->init_size = info_u16(filter, VW_INFO_INIT_DATA_SIZE);
  return 1;
}

static void register_output(const Filter *filter, QadProc *proc) {
  const VwSetSoRtnFn set = (VwSetSoRtnFn)filter->table[VW_RTN_SET_SO_RTN];
  set(SO_ID_COLUMN_DEF, (VwRoutine)on_column, proc);
  set(SO_ID_FIELD_TEXT, (VwRoutine)on_field_text, proc);
  set(SO_ID_LONG_TEXT_FIRST, (VwRoutine)on_long_text_first, proc);
  set(SO_ID_LONG_TEXT_MORE, (VwRoutine)on_long_text_more, proc);
  set(SO_ID_BREAK, (VwRoutine)on_break, proc);
}

static int dump_database(const Filter *filter, BlockFile *file, Dump *dump) {
  const VwRoutine *t = filter->table;
  QadProc *proc = ((VwAllocProcFn)t[VW_RTN_ALLOC_PROC])();
  if (!proc) return 0;
  CharFile *chars = NULL;
  ((VwLocalUpFn)t[VW_RTN_LOCAL_UP])(file, &chars, proc); /* every output slot now empty */
  if (!chars) {
    ((VwFreeProcFn)t[VW_RTN_FREE_PROC])(proc);
    return 0;
  }
  memcpy((char *)proc + filter->init_offset, filter->init_data, filter->init_size);
  register_output(filter, proc);
  ((VwSetUserFn)t[VW_RTN_SET_USER])((uintptr_t)dump, 0, proc);

  FilterInfo info;
  memset(&info, 0, sizeof info);
  /* Only a stream that opened is read: -3 is not a database, -1 a file the
   * filter could not read (a seek refused). */
  const int32_t opened = ((VwStreamOpenFn)t[VW_RTN_STREAM_OPEN])(chars, 0, 0, &info, proc);
  if (opened == VW_RESULT_NOT_A_DATABASE) {
    fprintf(stderr, "dump: not a database the filter reads\n");
  } else if (opened != VW_RESULT_OK) {
    fprintf(stderr, "dump: the filter could not open the database (%d)\n", (int)opened);
  } else {
    ((VwStreamSectionFn)t[VW_RTN_STREAM_SECTION])(chars, proc); /* the columns */
    ((VwStreamReadFn)t[VW_RTN_STREAM_READ])(chars, proc);       /* every record */
  }
  ((VwStreamCloseFn)t[VW_RTN_STREAM_CLOSE])(chars, proc);
  BlockFile *given_back = NULL;
  ((VwLocalDownFn)t[VW_RTN_LOCAL_DOWN])(chars, &given_back, 0);
  ((VwFreeProcFn)t[VW_RTN_FREE_PROC])(proc);
  return opened == VW_RESULT_OK;
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: dump DATABASE [FILTER]\n");
    return 1;
  }
  Filter filter;
  if (!load_filter(&filter, argc == 3 ? argv[2] : "libvs_qad.so.0")) return 1;
  BlockFile *file = open_block_file(argv[1]);
  if (!file) {
    perror(argv[1]);
    return 1;
  }
  Dump dump = {calloc(MAX_COLUMNS, VW_COLUMN_NAME_SIZE), 0, 0, 0};
  const int ok = dump.names && dump_database(&filter, file, &dump);
  if (ok) printf("%ld records\n", dump.records);
  free(dump.names);
  file->close(file);
  dlclose(filter.library);
  return ok ? 0 : 1;
}
