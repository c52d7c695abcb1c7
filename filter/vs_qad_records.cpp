// The record reader and the text values.
#include <algorithm>

#include "qad_format.h"
#include "qad_proc.h"

namespace fmt = qad::format;

namespace {

constexpr uint8_t kRecordKind = fmt::kKindRecord;

uint8_t kind_of(uint16_t key) { return static_cast<uint8_t>(key & 0xFF); }

int16_t take_i16(CharFile *file) {
  const int lo = take(file);
  const int hi = take(file);
  return static_cast<int16_t>(lo + hi * 256);
}

int16_t take_i16(QadProc *proc) { return take_i16(proc->file); }

// Reads the lengths of the fields of the current page from the end-offset
// table, which the stream stands on, given the end of the field before. The
// bounds are read once: the stores into the table cannot change them.
void read_page_lengths(QadProc *proc, int16_t prev) {
  TakeRun run(proc->file);
  const int left = proc->field_count - proc->field_base;
  const int entries = left < qad::kMaxFieldTable ? left : qad::kMaxFieldTable;
  FieldDesc *const fields = proc->fields;
  for (int m = 0; m < entries; ++m) {
    const int lo = run.take();
    const int16_t end = static_cast<int16_t>(lo + run.take() * 256);
    fields[m].length = static_cast<int16_t>(end - prev);
    prev = end;
  }
}

// Fields past the 200th are formatted with their own descriptors: the table
// is reloaded a page at a time, as the record offsets are.
void load_descriptor_page(QadProc *proc, int16_t base) {
  proc->field_base = base;
  if (proc->desc_page != base) get_field_info(proc);
}

void hand_over(QadProc *proc, uint16_t type) {
  switch (type) {
    case fmt::TYPE_TEXT:
    case fmt::TYPE_TEXT_ALT:
    case fmt::TYPE_TEXT2: read_text(proc); break;
    case fmt::TYPE_NUMBER: read_number(proc); break;
    case fmt::TYPE_MONEY: read_money(proc); break;
    case fmt::TYPE_DATE: read_date(proc); break;
    case fmt::TYPE_TIME: read_time(proc); break;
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
// record takes at most its block's bytes.
struct FieldSpan {
  uint32_t from;
  int16_t length;
};

FieldSpan span_within(uint32_t start, int16_t length, uint32_t taken_to, uint32_t block_limit) {
  const int64_t end = static_cast<int64_t>(start) + length;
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
  } while (kind_of(proc->block_key) != kRecordKind && result != kBlockChainEnd);
  proc->record_pos = proc->block_pos;
  return result != kBlockChainEnd;
}

// Reads the record whose block header is at position; true when the end of
// the chain was met while walking on (the end break has then been sent).
bool read_record(QadProc *proc, uint32_t position) {
  if (!proc->reading_all) {
    proc->next_block_pos = position;
    get_next_block(proc);
  }
  proc->field_index = 0;
  const uint32_t record = tell_of(proc);
  const uint32_t block_limit = proc->next_block_pos;
  uint32_t taken_to = record;
  load_descriptor_page(proc, 0);
  seek_to(proc, record);
  take(proc);
  const int16_t data_start = take_i16(proc);
  uint32_t data = record + static_cast<uint32_t>(static_cast<int32_t>(data_start));
  read_page_lengths(proc, data_start);

  for (int i = 0; i < proc->field_count; ++i) {
    FieldDesc &field = proc->fields[i - proc->field_base];
    const FieldSpan span = span_within(data, field.length, taken_to, block_limit);
    data += static_cast<uint32_t>(static_cast<int32_t>(field.length));
    field.length = span.length;
    if (span.length > 0) taken_to = span.from + static_cast<uint32_t>(span.length);
    seek_to(proc, span.from);
    proc->field_index = static_cast<int16_t>(i);
    hand_over(proc, field.type);
    if ((i + 1) % qad::kMaxFieldTable == 0 && i + 1 < proc->field_count) {
      load_descriptor_page(proc, static_cast<int16_t>(i + 1));
      seek_to(proc, record + fmt::kRecDataStart + 2 * static_cast<uint32_t>(proc->field_base));
      read_page_lengths(proc, take_i16(proc));
    }
  }

  if (proc->reading_all) {
    if (!advance_to_next_record(proc)) {
      so_break(proc, SO_BREAK_RECORD, position);
      so_break(proc, SO_BREAK_END, 0);
      return true;
    }
    proc->field_index = proc->field_count;
    ++proc->record_no;
  }
  so_break(proc, SO_BREAK_RECORD, position);
  return false;
}

// Copies up to n stored bytes into out, each 0xFF and the byte after it as
// two spaces; returns the number of bytes consumed (and characters made).
// out is never the stream's own record, so the stream's state need not be
// read again after every character stored.
int copy_pairs(CharFile *file, char *__restrict out, int n) {
  TakeRun run(file);
  int k = 0;
  while (k < n) {
    const int c = run.take();
    if (static_cast<char>(c) == fmt::kTextPairByte) {
      out[k++] = ' ';
      run.take();
      out[k] = ' ';
    } else {
      out[k] = static_cast<char>(c);
    }
    ++k;
  }
  out[k] = '\0';
  return k;
}

int copy_chunk(QadProc *proc, int n) { return copy_pairs(proc->file, proc->out_text, n); }

// n bytes into out, then a NUL; out is never the stream's own record.
void take_bytes(CharFile *file, char *__restrict out, int n) {
  TakeRun run(file);
  for (int k = 0; k < n; ++k) out[k] = static_cast<char>(run.take());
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
int32_t read_text(QadProc *proc) {
  const FieldDesc &field = current_field(proc);
  const int length = field.length > 0 ? field.length : 0;
  proc->text_more = 0;
  if (field.type != fmt::TYPE_TEXT) {
    copy_chunk(proc, length < qad::kWholeTextMax ? length : qad::kWholeTextMax);
    so_field_text(proc, proc->out_text);
    return 0;
  }
  int left = length;
  int id = SO_ID_LONG_TEXT_FIRST;
  do {
    const int consumed = copy_chunk(proc, left < qad::kTextChunk ? left : qad::kTextChunk);
    left = consumed < left ? left - consumed : 0;
    proc->text_more = left > 0 ? 1 : 0;
    proc->text_left = static_cast<int16_t>(left);
    so_long_text(proc, id, consumed, proc->text_more);
    id = SO_ID_LONG_TEXT_MORE;
  } while (proc->text_more);
  return 0;
}

extern "C" {

int32_t VwStreamRead(CharFile *file, QadProc *proc) {
  proc->file = file;
  proc->reading_all = 1;
  proc->stop = 0;
  // The end break ends the read whatever the host answers to it.
  while (proc->stop == 0)
    if (read_record(proc, proc->record_pos)) break;
  proc->reading_all = 0;
  return 0;
}

int32_t VwStreamReadRecord(CharFile *file, uint32_t position, QadProc *proc) {
  proc->file = file;
  read_record(proc, position);
  return 0;
}

}  // extern "C"
