// The filter's own records: the per-document QadProc, the buffered CharFile
// and the inline take operation every reader is built on.
#ifndef QAD_PROC_H
#define QAD_PROC_H

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qad_limits.h"
#include "vwqad.h"

#define QAD_HIDDEN __attribute__((visibility("hidden")))

struct FieldDesc {
  uint16_t type;
  int16_t length;
  uint8_t align;
  uint8_t decimals;
  uint8_t thousands;
  uint8_t no_name;
};

// The host sees three regions of the record at fixed byte positions (the save
// data, the months copy and the output table); 4-byte packing keeps them
// there with 64-bit pointers.
#pragma pack(push, 4)

// Where the walk along the block chain stands, kept and put back as one
// value. Its first two members are the last eight bytes of the save data, so
// a saved point keeps where the walk goes on.
struct ChainCursor {
  uint32_t next_block_pos;  // the header the next step reads
  uint32_t record_pos;      // the record block a read goes on from
  uint32_t block_pos;       // the block the walk stands on: its header,
  uint32_t block_end;       // the end of its used bytes
  uint16_t block_key;       // and its class (high byte) and kind
};

struct QadProc {
  // save data, bytes 0-15, ending inside the cursor
  uint32_t tell_pos;
  uint16_t record_no;
  // The end break has been sent: the walk has nothing more to give until a
  // point saved before it is put back (it is saved with the point).
  uint16_t at_end;
  ChainCursor chain;

  int16_t field_count;
  int16_t field_index;
  uint32_t desc_block_pos;
  uint32_t names_block_pos;
  CharFile *file;
  // The CharFile VwLocalUp made for this document, taken up again by a later
  // VwLocalUp once given back. It lives until VwFreeProc (or until its own
  // VwLocalDown when the QadProc is freed first), so that a second
  // VwLocalDown finds it given back and does nothing.
  CharFile *local_chars;
  char out_text[qad::kOutTextSize];
  char raw_data[qad::kRawDataSize];
  FieldDesc fields[qad::kMaxFieldTable];
  uint8_t currency_char;
  uint8_t currency_pos;
  uint8_t currency_space;
  uint8_t money_decimals;
  uint8_t decimal_style;
  uint8_t time_style;
  uint8_t date_style;
  uint8_t is_v4;
  uint16_t text_more;
  uint16_t desc_size;
  uint16_t stop;
  int16_t field_base;
  // Descriptors are paged by 200 like record offsets: the first field the
  // table now describes, and the descriptor block's end.
  int16_t desc_page;
  // A stream routine is running: one called from inside an output routine
  // is refused rather than run on the same state.
  uint8_t in_stream_call;
  // The last VwStreamOpen found a database: reading is refused until then.
  uint8_t opened;
  uint32_t desc_block_end;
  uint8_t pad_to_months[qad::kMonthsOffset - qad::kLastStateByte];
  char months[VW_MONTH_COUNT][VW_MONTH_NAME_SIZE];
  // Routine pointers at a position that is not a multiple of their
  // alignment: held as bytes and reached through so_slot/set_so_slot.
  unsigned char so_rtns[SO_SLOT_COUNT * sizeof(VwRoutine)];
  uintptr_t user1;
  uintptr_t user2;
  // The fields of VwStreamSelect, one bit each, while `selecting`; without
  // it every field is read. After the
  // host's fixed positions, so that none of them moves.
  uint8_t selecting;
  uint8_t selected[qad::kSelectionBytes];
};
#pragma pack(pop)

static_assert(offsetof(QadProc, tell_pos) == 0);
static_assert(offsetof(QadProc, record_no) == 4);
static_assert(offsetof(QadProc, chain) + offsetof(ChainCursor, next_block_pos) ==
              offsetof(VwSaveData, next_block_pos));
static_assert(offsetof(QadProc, chain) + offsetof(ChainCursor, record_pos) ==
              offsetof(VwSaveData, record_pos));
static_assert(offsetof(VwSaveData, next_block_pos) == 8);
static_assert(offsetof(VwSaveData, record_pos) == 12);
static_assert(offsetof(QadProc, pad_to_months) == qad::kLastStateByte);
static_assert(offsetof(QadProc, months) == qad::kMonthsOffset);
static_assert(offsetof(QadProc, so_rtns) == qad::kSoRtnsOffset);
static_assert(sizeof(QadProc) >= qad::kMinProcSize);
static_assert(sizeof(VwSaveData) == VW_SAVE_DATA_SIZE);
static_assert(sizeof(ColumnDef) == 60);
static_assert(offsetof(ColumnDef, name) == 8);
static_assert(offsetof(ColumnDef, value_kind) == 48);
static_assert(offsetof(ColumnDef, subtype) == 56);
static_assert(offsetof(ColumnDef, align) == 58);
static_assert(sizeof(IdentityEntry) == 44);
static_assert(sizeof(IdentityEntry) * VW_ID_ENTRIES == 440);
static_assert(sizeof(FieldDesc) == 8);

inline VwRoutine so_slot(const QadProc *proc, int slot) {
  VwRoutine fn;
  std::memcpy(&fn, proc->so_rtns + slot * sizeof(VwRoutine), sizeof fn);
  return fn;
}

inline void set_so_slot(QadProc *proc, int slot, VwRoutine fn) {
  std::memcpy(proc->so_rtns + slot * sizeof(VwRoutine), &fn, sizeof fn);
}

struct CharFile {
  int16_t count;  // bytes of the buffer not yet taken; negative only past the end
  uint32_t valid;
  uint32_t base;
  unsigned char buffer[qad::kStreamBufferSize];
  unsigned char *cursor;
  BlockFile *block_file;  // null once given back
  QadProc *owner;         // the QadProc of VwLocalUp that frees it; null: freed when given back
};

// Reads the stream's next window from the BlockFile and takes its first
// byte; -1 when nothing could be read there.
QAD_HIDDEN int refill_window(CharFile *file);

// The innermost step of every reader: a decrement, a sign test and a pointer
// step; the refill runs once per buffer.
inline int take(CharFile *file) {
  file->count = static_cast<int16_t>(file->count - 1);
  if (file->count >= 0) return *file->cursor++;
  return refill_window(file);
}

inline int take(QadProc *proc) { return take(proc->file); }

// A 16-bit number, low byte first.
inline int16_t take_i16(CharFile *file) {
  const int lo = take(file);
  const int hi = take(file);
  return static_cast<int16_t>(lo + hi * 256);
}

inline int16_t take_i16(QadProc *proc) { return take_i16(proc->file); }

// Takes in a row, with the counter and the cursor held in registers rather
// than stored back after every byte: the same decrement, sign test and
// pointer step, written back to the CharFile around each refill and at the end.
class TakeRun {
 public:
  explicit TakeRun(CharFile *file) : file_(file), count_(file->count), cursor_(file->cursor) {}
  ~TakeRun() { write_back(); }
  TakeRun(const TakeRun &) = delete;
  TakeRun &operator=(const TakeRun &) = delete;

  int take() {
    count_ = static_cast<int16_t>(count_ - 1);
    if (count_ >= 0) return *cursor_++;
    write_back();
    const int c = refill_window(file_);
    count_ = file_->count;
    cursor_ = file_->cursor;
    return c;
  }

 private:
  void write_back() {
    file_->count = count_;
    file_->cursor = cursor_;
  }

  CharFile *file_;
  int16_t count_;
  unsigned char *cursor_;
};

// The guard of the stream routines that read: both handles given, the
// CharFile not given back yet, and no
// such routine of the QadProc running already (one called from inside an
// output routine would walk the chain under the running one's feet).
class StreamCall {
 public:
  StreamCall(const CharFile *file, QadProc *proc)
      : proc_(file && file->block_file && proc && !proc->in_stream_call ? proc : nullptr) {
    if (proc_) proc_->in_stream_call = 1;
  }
  ~StreamCall() {
    if (proc_) proc_->in_stream_call = 0;
  }
  StreamCall(const StreamCall &) = delete;
  StreamCall &operator=(const StreamCall &) = delete;
  explicit operator bool() const { return proc_ != nullptr; }

 private:
  QadProc *proc_;
};

// The next n bytes (n >= 0) when every one of them lies in the window, so
// that n takes would give them without a refill; null otherwise. Nothing is
// taken: step_over follows once they are used. While the counter is not
// negative the cursor stands `count` bytes before the window's end, so the
// bytes given never reach past the bytes the last refill read.
inline const unsigned char *in_window(const CharFile *file, int n) {
  return file->count >= n ? file->cursor : nullptr;
}

// Moves the stream past n bytes that in_window gave, as n takes would.
inline void step_over(CharFile *file, int n) {
  file->cursor += n;
  file->count = static_cast<int16_t>(file->count - n);
}

// Moves the cursor when target lies in the buffer; false when it does not.
inline bool seek_in_window(CharFile *file, uint32_t target) {
  if (file->base > target || target - file->base >= file->valid) return false;
  const uint32_t d = target - file->base;
  file->count = static_cast<int16_t>(file->valid - d);
  file->cursor = file->buffer + d;
  return true;
}

template <typename Word>
inline void move_word(char *to, const char *from) {
  Word word;
  std::memcpy(&word, from, sizeof word);
  std::memcpy(to, &word, sizeof word);
}

// Copies n bytes. The runs laid out here are mostly a few words long at
// most, too short to pay for a call: two moves of a fixed size that overlap
// in the middle cover them, neither reading nor writing outside the n bytes.
inline void copy_run(char *__restrict to, const char *__restrict from, int n) {
  constexpr int kPairMove = 16;
  constexpr int kInlineMax = 2 * kPairMove;
  if (n > kInlineMax) {
    std::memcpy(to, from, static_cast<size_t>(n));
  } else if (n > kPairMove) {
    std::memcpy(to, from, kPairMove);
    std::memcpy(to + n - kPairMove, from + n - kPairMove, kPairMove);
  } else if (n >= 8) {
    move_word<uint64_t>(to, from);
    move_word<uint64_t>(to + n - 8, from + n - 8);
  } else if (n >= 4) {
    move_word<uint32_t>(to, from);
    move_word<uint32_t>(to + n - 4, from + n - 4);
  } else if (n >= 2) {
    move_word<uint16_t>(to, from);
    move_word<uint16_t>(to + n - 2, from + n - 2);
  } else if (n == 1) {
    *to = *from;
  }
}

// The high bit of every byte of word that equals c, and no bit below the
// first such byte (a byte above it may be marked too): the lowest mark is
// the first c.
template <typename Word>
inline Word marks_of(Word word, char c) {
  constexpr Word kOnes = static_cast<Word>(~Word{0} / UINT8_MAX);
  constexpr Word kHighBits = static_cast<Word>(kOnes << (CHAR_BIT - 1));
  const Word x = word ^ static_cast<Word>(kOnes * static_cast<unsigned char>(c));
  return static_cast<Word>((x - kOnes) & ~x & kHighBits);
}

template <typename Word>
inline Word load_word(const char *from) {
  Word word;
  std::memcpy(&word, from, sizeof word);
  return word;
}

// Where c first is in the n bytes, sizeof(Word) <= n <= 2 * sizeof(Word),
// or n: a word from the first byte and one that ends on the last, which
// overlap where n is shorter than both. Lower bytes lie in lower bits.
template <typename Word>
inline int index_in_two_words(const char *bytes, int n, char c) {
  constexpr int kWordBytes = sizeof(Word);
  constexpr int kByteBits = 8;
  if (const Word marks = marks_of(load_word<Word>(bytes), c))
    return std::countr_zero(marks) / kByteBits;
  if (const Word marks = marks_of(load_word<Word>(bytes + n - kWordBytes), c))
    return n - kWordBytes + std::countr_zero(marks) / kByteBits;
  return n;
}

// Where c first is in the n bytes, or n. The values looked through are
// mostly a few bytes long, too short to pay for a call: from 4 to 16 bytes
// are looked at a word at a time, without a loop.
inline int index_of(const char *bytes, int n, char c) {
  constexpr int kScanInlineMax = 16;
  constexpr int kLongWord = sizeof(uint64_t);
  constexpr int kShortWord = sizeof(uint32_t);
  if (n > kScanInlineMax) {
    const void *found = std::memchr(bytes, c, static_cast<size_t>(n));
    return found ? static_cast<int>(static_cast<const char *>(found) - bytes) : n;
  }
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= kLongWord) return index_in_two_words<uint64_t>(bytes, n, c);
    if (n >= kShortWord) return index_in_two_words<uint32_t>(bytes, n, c);
  }
  int i = 0;
  while (i < n && bytes[i] != c) ++i;
  return i;
}

// A run of 16 bytes as the compiler's vector of them: moved and compared a
// run at a time, without a library call.
typedef unsigned char ByteRun __attribute__((vector_size(16)));

// The bytes of a unit that equal c marked (a word may mark bytes above the
// first match too); none marked when c is not among them.
inline ByteRun matches_of(ByteRun run, char c) {
  return reinterpret_cast<ByteRun>(run == ByteRun{} + static_cast<unsigned char>(c));
}
inline uint64_t matches_of(uint64_t word, char c) { return marks_of(word, c); }

inline bool any_marked(ByteRun marks) {
  uint64_t halves[2];
  std::memcpy(halves, &marks, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}
inline bool any_marked(uint64_t marks) { return marks != 0; }

// Copies n bytes (n >= the unit's size) and tells whether c is among them,
// in one pass: units from the first byte and one that ends on the last,
// which overlaps the one before it, so that nothing outside the n bytes is
// read or written.
template <typename Unit>
inline bool copy_finding(char *__restrict to, const unsigned char *__restrict from, int n, char c) {
  constexpr int kUnitBytes = sizeof(Unit);
  Unit marks{};
  const auto move = [&](int at) {
    Unit unit;
    std::memcpy(&unit, from + at, sizeof unit);
    std::memcpy(to + at, &unit, sizeof unit);
    marks |= matches_of(unit, c);
  };
  const int last = n - kUnitBytes;
  for (int at = 0; at < last; at += kUnitBytes) move(at);
  move(last);
  return any_marked(marks);
}

QAD_HIDDEN void release_local_chars(QadProc *proc);
QAD_HIDDEN uint32_t tell_of(QadProc *proc);

// The readers seek before every field and nearly always land in the buffer:
// that case is answered here without the exported routine's origin handling.
inline void seek_to(QadProc *proc, uint32_t pos) {
  if (!seek_in_window(proc->file, pos))
    VwCharSeek(proc->file, static_cast<int32_t>(pos), VW_SEEK_SET);
}

// Ids 14, 15 and 16 sit out of order in the output table.
constexpr int slot_of(int id) {
  switch (id) {
    case 14: return 15;
    case 15: return 13;
    case 16: return 14;
    default: return id - 1;
  }
}

inline VwRoutine dummy_routine() { return reinterpret_cast<VwRoutine>(&SODummy); }

// The routine in the slot of id, or null where the slot holds SODummy.
template <typename Fn>
Fn routine_for(const QadProc *proc, int id) {
  const VwRoutine slot = so_slot(proc, slot_of(id));
  return slot == dummy_routine() ? nullptr : reinterpret_cast<Fn>(slot);
}

// Output calls. A slot holding SODummy is answered here, without a call
// through a mistyped pointer: SODummy gives back its first argument.
QAD_HIDDEN void so_section_kind(QadProc *proc, int32_t kind);
QAD_HIDDEN void so_columns_begin(QadProc *proc);
QAD_HIDDEN void so_column_def(QadProc *proc, const ColumnDef *column);
QAD_HIDDEN void so_columns_end(QadProc *proc);
// Inline: every value of every record goes out through it.
inline void so_field_text(QadProc *proc, const char *text) {
  if (auto fn = routine_for<SOFieldTextFn>(proc, SO_ID_FIELD_TEXT))
    fn(text, proc->user1, proc->user2);
}
// Inline too: every chunk of a long text goes out through it.
inline void so_long_text(QadProc *proc, int id, int32_t count, int32_t more) {
  if (auto fn = routine_for<SOLongTextFn>(proc, id))
    fn(proc->out_text, count, more, proc->user1, proc->user2);
}
QAD_HIDDEN int32_t so_break(QadProc *proc, int32_t kind, uint32_t position);

QAD_HIDDEN void fill_filter_info(void *filter_info);

// Block chain.
inline constexpr int kBlockOrdinary = 0;
inline constexpr int kBlockSpecial = 1;
inline constexpr int kBlockChainEnd = 2;
// Steps the cursor onto the block at its next_block_pos and past that
// block's header.
QAD_HIDDEN int get_next_block(QadProc *proc);

// The field table describes 200 fields at a time: makes it describe the
// page that holds the field of this index, keeping the stream's position.
QAD_HIDDEN void use_descriptor_page(QadProc *proc, int index);
QAD_HIDDEN void get_field_info(QadProc *proc);
// Sends the column definitions (names, kinds, alignment) of the database.
QAD_HIDDEN void send_columns(QadProc *proc);

// Values.
QAD_HIDDEN int16_t read_data(char *buffer, QadProc *proc);
// Each formatter reads the field the stream stands on, described by field,
// the entry of the current field in the table.
QAD_HIDDEN void read_text(QadProc *proc, const FieldDesc &field);
QAD_HIDDEN void read_number(QadProc *proc, const FieldDesc &field);
QAD_HIDDEN void read_money(QadProc *proc, const FieldDesc &field);
QAD_HIDDEN void read_date(QadProc *proc, const FieldDesc &field);
QAD_HIDDEN void read_time(QadProc *proc, const FieldDesc &field);
// value in decimal into dest, at most limit characters with the sign, then
// a NUL; returns the characters written before the NUL.
QAD_HIDDEN int write_decimal(int16_t value, char *dest, int16_t limit);

// A field of the record is read and handed over: every field unless the
// host chose some.
inline bool is_selected(const QadProc *proc, int index) {
  const int byte = index / qad::kFieldsPerSelectionByte;
  const int bit = index % qad::kFieldsPerSelectionByte;
  return !proc->selecting || (proc->selected[byte] >> bit & 1) != 0;
}

inline FieldDesc &current_field(QadProc *proc) {
  return proc->fields[proc->field_index - proc->field_base];
}

#endif  // QAD_PROC_H
