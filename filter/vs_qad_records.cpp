// The record reader and the text values.
#include <algorithm>
#include <cstring>

#include "qad_format.h"
#include "qad_proc.h"

namespace {

// The end offsets of the current page: as many as the page has fields.
int page_entries(const QadProc *proc) {
  const int left = proc->field_count - proc->field_base;
  return left < qad::kMaxFieldTable ? left : qad::kMaxFieldTable;
}

int16_t i16_at(const unsigned char *bytes) {
  return static_cast<int16_t>(bytes[0] + bytes[1] * 256);
}

// The lengths of the page's fields from its end offsets, given the end of
// the field before. The bounds are read once: the stores into the table
// cannot change them.
void lengths_from(FieldDesc *__restrict fields, const unsigned char *ends, int entries,
                  int16_t prev) {
  for (int m = 0; m < entries; ++m) {
    const int16_t end = i16_at(ends + 2 * m);
    fields[m].length = static_cast<int16_t>(end - prev);
    prev = end;
  }
}

// Reads the lengths of the fields of the current page from the end-offset
// table, which the stream stands on, given the end of the field before.
void read_page_lengths(QadProc *proc, int16_t prev) {
  const int entries = page_entries(proc);
  if (const unsigned char *ends = in_window(proc->file, 2 * entries)) {
    lengths_from(proc->fields, ends, entries, prev);
    step_over(proc->file, 2 * entries);
    return;
  }
  TakeRun run(proc->file);
  FieldDesc *const fields = proc->fields;
  for (int m = 0; m < entries; ++m) {
    const int lo = run.take();
    const int16_t end = static_cast<int16_t>(lo + run.take() * 256);
    fields[m].length = static_cast<int16_t>(end - prev);
    prev = end;
  }
}

// The record's head, which the stream stands on: a byte not looked at, the
// data start, then the end offsets of the first page, whose lengths it sets.
// Returns the data start.
int16_t read_record_head(QadProc *proc) {
  const int entries = page_entries(proc);
  const int head = static_cast<int>(qad::format::kRecEndOffsets) + 2 * entries;
  if (const unsigned char *bytes = in_window(proc->file, head)) {
    const int16_t data_start = i16_at(bytes + qad::format::kRecDataStart);
    lengths_from(proc->fields, bytes + qad::format::kRecEndOffsets, entries, data_start);
    step_over(proc->file, head);
    return data_start;
  }
  take(proc);
  const int16_t data_start = take_i16(proc);
  read_page_lengths(proc, data_start);
  return data_start;
}

void hand_over(QadProc *proc, const FieldDesc &field) {
  switch (field.type) {
    case qad::format::TYPE_TEXT:
    case qad::format::TYPE_TEXT_ALT:
    case qad::format::TYPE_TEXT2: read_text(proc, field); break;
    case qad::format::TYPE_NUMBER: read_number(proc, field); break;
    case qad::format::TYPE_MONEY: read_money(proc, field); break;
    case qad::format::TYPE_DATE: read_date(proc, field); break;
    case qad::format::TYPE_TIME: read_time(proc, field); break;
    default:
      read_data(proc->raw_data, proc);
      so_field_text(proc, proc->raw_data);
      break;
  }
}

// The bytes a field is read from. Whatever its offsets say, a field lies in
// its record block, after the fields before it: no field reaches before the
// record, into the next block or past the end of the file (where every byte
// would cost a read), and no field takes again what one before it took, so a
// record takes at most its block's bytes. Starts are counted without
// wrapping, so that what a record gives does not depend on where it lies.
struct FieldSpan {
  uint32_t from;
  int16_t length;
};

FieldSpan span_within(int64_t start, int16_t length, uint32_t taken_to, uint32_t block_limit) {
  const int64_t end = start + length;
  const int64_t from = std::max<int64_t>(start, taken_to);
  const int64_t to = std::min<int64_t>(end, block_limit);
  if (to <= from) return {static_cast<uint32_t>(from), 0};
  return {static_cast<uint32_t>(from), static_cast<int16_t>(to - from)};
}

// Walks on to the next record block; false at the end of the chain.
bool advance_to_next_record(QadProc *proc) {
  int result;
  do {
    result = get_next_block(proc);
  } while (qad::format::kind_of(proc->chain.block_key) != qad::format::kKindRecord &&
           result != kBlockChainEnd);
  proc->chain.record_pos = proc->chain.block_pos;
  return result != kBlockChainEnd;
}

// Reads the fields of the record block the cursor stands on, the stream just
// past its header. Fields past the 200th are formatted with their own
// descriptors: the table is reloaded a page at a time, as the offsets are. A
// field the host did not select is handed over as null, its bytes unread; its
// span is still counted, so that the fields after it read as without a
// selection.
void read_fields(QadProc *proc) {
  proc->field_index = 0;
  const uint32_t record = tell_of(proc);
  const uint32_t block_limit = proc->chain.next_block_pos;
  uint32_t taken_to = record;
  use_descriptor_page(proc, 0);
  seek_to(proc, record);
  const int16_t data_start = read_record_head(proc);
  int64_t data = int64_t{record} + data_start;

  // Nothing a host may call while the fields are read changes their count.
  const int count = proc->field_count;
  int next_page = qad::kMaxFieldTable;
  for (int i = 0; i < count; ++i) {
    FieldDesc &field = proc->fields[i - proc->field_base];
    const FieldSpan span = span_within(data, field.length, taken_to, block_limit);
    data += field.length;
    field.length = span.length;
    if (span.length > 0) taken_to = span.from + static_cast<uint32_t>(span.length);
    proc->field_index = static_cast<int16_t>(i);
    if (is_selected(proc, i)) {
      seek_to(proc, span.from);
      hand_over(proc, field);
    } else {
      so_field_text(proc, nullptr);
    }
    if (i + 1 == next_page && next_page < count) {
      next_page += qad::kMaxFieldTable;
      use_descriptor_page(proc, i + 1);
      seek_to(proc,
              record + qad::format::kRecDataStart + 2 * static_cast<uint32_t>(proc->field_base));
      read_page_lengths(proc, take_i16(proc));
    }
  }
}

// Reads the record the read goes on from and walks on to the next; true when
// the end of the chain was met (the end break has then been sent).
bool read_next_record(QadProc *proc) {
  const uint32_t position = proc->chain.record_pos;
  read_fields(proc);
  if (!advance_to_next_record(proc)) {
    proc->at_end = 1;
    so_break(proc, SO_BREAK_RECORD, position);
    so_break(proc, SO_BREAK_END, 0);
    return true;
  }
  proc->field_index = proc->field_count;
  ++proc->record_no;
  so_break(proc, SO_BREAK_RECORD, position);
  return false;
}

// n takes into out, as (char) of what each gave. The bytes that lie in the
// window are copied in one go; a take per byte only where the window ends,
// to refill it (or to give -1 past the end of the data).
void take_into(CharFile *file, char *__restrict out, int n) {
  while (n > 0) {
    const int ahead = file->count > 0 ? file->count : 0;
    const int run = ahead < n ? ahead : n;
    copy_run(out, reinterpret_cast<const char *>(file->cursor), run);
    step_over(file, run);
    out += run;
    n -= run;
    if (n == 0) return;
    *out++ = static_cast<char>(take(file));
    --n;
  }
}

// n takes into out; false when none of the bytes is a pair byte, so that
// no scan for pairs is needed. A text of a word or more that lies in the
// window is copied and looked through in one pass.
bool copy_marking_pairs(CharFile *file, char *__restrict out, int n) {
  constexpr char kPair = qad::format::kTextPairByte;
  const unsigned char *bytes =
      n >= static_cast<int>(sizeof(uint64_t)) ? in_window(file, n) : nullptr;
  if (!bytes) {
    take_into(file, out, n);
    return true;
  }
  const bool marked = n >= static_cast<int>(sizeof(ByteRun))
                          ? copy_finding<ByteRun>(out, bytes, n, kPair)
                          : copy_finding<uint64_t>(out, bytes, n, kPair);
  step_over(file, n);
  return marked;
}

// Copies up to n stored bytes into out, each 0xFF and the byte after it as
// two spaces; returns the number of bytes consumed (and characters made). The
// bytes are taken first and the pairs made after: a pair consumes its two
// bytes whatever they are, so the takes are the same. A take past the end of
// the data gives -1, which as a char starts a pair too. A pair that starts on
// the last byte takes the byte after the field.
int copy_pairs(CharFile *file, char *__restrict out, int n) {
  if (!copy_marking_pairs(file, out, n)) {
    out[n] = '\0';
    return n;
  }
  int k = 0;
  while (k < n) {
    k += index_of(out + k, n - k, qad::format::kTextPairByte);
    if (k == n) break;
    out[k] = ' ';
    if (k + 1 == n) take(file);
    out[k + 1] = ' ';
    k += 2;
  }
  out[k] = '\0';
  return k;
}

int copy_chunk(QadProc *proc, int n) { return copy_pairs(proc->file, proc->out_text, n); }

// n bytes into out, then a NUL; out is never the stream's own record.
void take_bytes(CharFile *file, char *__restrict out, int n) {
  take_into(file, out, n);
  out[n] = '\0';
}

}  // namespace

int16_t read_data(char *buffer, QadProc *proc) {
  const int16_t length = current_field(proc).length;
  const int n = length < qad::kRawDataMax ? length : qad::kRawDataMax;
  const int k = n > 0 ? n : 0;
  take_bytes(proc->file, buffer, k);
  return static_cast<int16_t>(k);
}

// Type-1 texts longer than a chunk go out in chunks of 128; a pair that
// crosses a chunk's end is counted against the text, so no chunk reads
// beyond the field. Type-2/3 texts go out whole, cut to what out_text holds.
void read_text(QadProc *proc, const FieldDesc &field) {
  const int length = field.length > 0 ? field.length : 0;
  proc->text_more = 0;
  if (field.type != qad::format::TYPE_TEXT) {
    copy_chunk(proc, length < qad::kWholeTextMax ? length : qad::kWholeTextMax);
    so_field_text(proc, proc->out_text);
    return;
  }
  int left = length;
  int id = SO_ID_LONG_TEXT_FIRST;
  do {
    const int consumed = copy_chunk(proc, left < qad::kTextChunk ? left : qad::kTextChunk);
    left = consumed < left ? left - consumed : 0;
    proc->text_more = left > 0 ? 1 : 0;
    so_long_text(proc, id, consumed, proc->text_more);
    id = SO_ID_LONG_TEXT_MORE;
  } while (proc->text_more);
}

extern "C" {

// Nothing is read before a database was opened, nor after the end break:
// past it the walk stands on no record.
int32_t VwStreamRead(CharFile *file, QadProc *proc) {
  const StreamCall call(file, proc);
  if (!call || !proc->opened || proc->at_end) return VW_RESULT_FAILED;
  proc->file = file;
  proc->stop = 0;
  // The end break ends the read whatever the host answers to it.
  while (proc->stop == 0)
    if (read_next_record(proc)) break;
  return VW_RESULT_OK;
}

// Reads the record whose block header is at position; the cursor is left on
// it, the record the read goes on from stays as it was.
int32_t VwStreamReadRecord(CharFile *file, uint32_t position, QadProc *proc) {
  const StreamCall call(file, proc);
  if (!call || !proc->opened) return VW_RESULT_FAILED;
  proc->file = file;
  proc->chain.next_block_pos = position;
  get_next_block(proc);
  read_fields(proc);
  so_break(proc, SO_BREAK_RECORD, position);
  return VW_RESULT_OK;
}

// Only a whole selection of the opened database's fields is taken: one of
// another length was made for another file. The selection is copied, so the
// host's array need not outlive the call.
int32_t VwStreamSelect(const uint8_t *fields, uint32_t count, QadProc *proc) {
  if (!proc || proc->in_stream_call || !proc->opened) return VW_RESULT_FAILED;
  if (count == 0) {
    proc->selecting = 0;
    return VW_RESULT_OK;
  }
  if (!fields || count != static_cast<uint32_t>(proc->field_count)) return VW_RESULT_FAILED;
  std::fill_n(proc->selected, qad::kSelectionBytes, uint8_t{0});
  for (uint32_t i = 0; i < count; ++i)
    if (fields[i])
      proc->selected[i / qad::kFieldsPerSelectionByte] |=
          static_cast<uint8_t>(1u << (i % qad::kFieldsPerSelectionByte));
  proc->selecting = 1;
  return VW_RESULT_OK;
}

}  // extern "C"
