// The database structure: the block chain, opening a database, the field
// descriptors and the column definitions sent to the host.
#include <cstring>

#include "qad_format.h"
#include "qad_proc.h"

namespace {

constexpr int kEndOfData = -1;
constexpr uint16_t kClassMask = 0xFF00;
constexpr uint32_t kLastPosition = UINT32_MAX;

using qad::format::class_of;
using qad::format::kind_of;

// Each call starts again at the head of the chain, so the blocks sought may lie in any order in
// the file. On success chain describes the block found and the stream stands just past its header.
// Special blocks are offered to found like ordinary ones.
template <typename Found>
bool walk_until(QadProc *proc, Found found) {
  proc->chain.next_block_pos = qad::format::kChainStart;
  proc->chain.block_key = 0;
  do {
    if (get_next_block(proc) == kBlockChainEnd) return false;
  } while (!found(proc->chain.block_key));
  return true;
}

// This test is narrower than find_v3_names_block: a block that qualified only by its byte 14 or 15
// can begin the names but not continue them.
bool is_v3_names_follow_on(uint16_t key) {
  return kind_of(key) == qad::format::kKindNamesV3 &&
         class_of(key) >= qad::format::kNamesV3MinClass;
}

// A version-3 names block is a kind-2 block of class 8 or more, or of any
// class when its byte 14 or 15 carries the names mark.
bool find_v3_names_block(QadProc *proc) {
  proc->chain.next_block_pos = qad::format::kChainStart;
  proc->chain.block_key = 0;
  for (;;) {
    if (get_next_block(proc) == kBlockChainEnd) return false;
    // get_next_block leaves the stream just past the header, so these takes yield the bytes from
    // kHeaderSize on. They are taken for every block, whatever its kind, which does no harm
    // because the next step of the walk seeks anyway.
    int payload[5];
    for (int &b : payload) b = take(proc);
    const int byte14 = payload[qad::format::kNamesV3AltByte14 - qad::format::kHeaderSize];
    const int byte15 = payload[qad::format::kNamesV3AltByte15 - qad::format::kHeaderSize];
    const uint16_t key = proc->chain.block_key;
    if (kind_of(key) == qad::format::kKindNamesV3 &&
        (class_of(key) >= qad::format::kNamesV3MinClass ||
         byte14 == qad::format::kNamesV3Alt14Value || byte15 == qad::format::kNamesV3Alt15Value))
      return true;
    // A next position of 0x80000000 or more is negative as a signed number and ends the search,
    // but only after the current block has been tested.
    if (static_cast<int32_t>(proc->chain.next_block_pos) < 0) return false;
  }
}

void read_settings(QadProc *proc) {
  seek_to(proc, proc->chain.block_pos + qad::format::kSetCurrencyChar);
  proc->currency_char = static_cast<uint8_t>(take(proc));
  seek_to(proc, proc->chain.block_pos + qad::format::kSetCurrencyPos);
  proc->currency_pos = static_cast<uint8_t>(take(proc));
  proc->currency_space = static_cast<uint8_t>(take(proc));
  // The byte stored is one more than the places shown: 3 gives 2, and 1 gives 0, for which
  // read_money leaves the fraction out.
  proc->money_decimals = static_cast<uint8_t>(take(proc) - 1);
  proc->decimal_style = static_cast<uint8_t>(take(proc));
  proc->time_style = static_cast<uint8_t>(take(proc));
  proc->date_style = static_cast<uint8_t>(take(proc));
}

// The version comes first because it sets desc_size and decides which names search runs. The
// record walk comes last, so that chain is left on the first record block with next_block_pos
// already past it. Any kind of block that is missing makes the open fail.
int32_t open_database(QadProc *proc) {
  if (!walk_until(proc, [](uint16_t key) { return kind_of(key) == qad::format::kKindVersion; }))
    return VW_RESULT_NOT_A_DATABASE;
  seek_to(proc, proc->chain.block_pos + qad::format::kVersionByte);
  const bool v4 = take(proc) == qad::format::kVersion4;
  proc->desc_size = v4 ? qad::format::kDescSizeV4 : qad::format::kDescSizeV3;
  proc->is_v4 = v4 ? 1 : 0;

  const bool names_found =
      v4 ? walk_until(proc, [](uint16_t key) { return kind_of(key) == qad::format::kKindNamesV4; })
         : find_v3_names_block(proc);
  if (!names_found) return VW_RESULT_NOT_A_DATABASE;
  proc->names_block_pos = proc->chain.block_pos;

  if (!walk_until(proc, [](uint16_t key) {
        return kind_of(key) == qad::format::kKindDescriptors &&
               (key & kClassMask) <= (qad::format::kDescriptorsMaxClass << 8);
      }))
    return VW_RESULT_NOT_A_DATABASE;
  // The count comes from the used part of the block, less its header, and the division drops a
  // partial descriptor at the end: if desc_size were 10, 35 bytes would give 3 fields.
  const int32_t desc_bytes = static_cast<int32_t>(proc->chain.block_end - proc->chain.block_pos) -
                             static_cast<int32_t>(qad::format::kHeaderSize);
  proc->field_count = static_cast<int16_t>(desc_bytes / proc->desc_size);
  if (proc->field_count < 0) proc->field_count = 0;
  // The later walks move chain on, so the place of the descriptors is kept apart. get_field_info
  // needs both bounds and field_base set before it is called, here and whenever a page is loaded
  // later.
  proc->desc_block_pos = proc->chain.block_pos;
  proc->desc_block_end = proc->chain.block_end;
  proc->field_base = 0;
  get_field_info(proc);

  if (!walk_until(proc, [](uint16_t key) { return key == qad::format::kSettingsKey; }))
    return VW_RESULT_NOT_A_DATABASE;
  read_settings(proc);

  proc->field_index = proc->field_count;
  proc->field_base = 0;
  const bool records =
      walk_until(proc, [](uint16_t key) { return kind_of(key) == qad::format::kKindRecord; });
  proc->chain.record_pos = proc->chain.block_pos;
  return records ? VW_RESULT_OK : VW_RESULT_NOT_A_DATABASE;
}

// ---- Column definitions ----------------------------------------------------

void fill_column(QadProc *proc, ColumnDef *column, int index) {
  // fields holds one page only, so the page of index must have been brought in by
  // use_descriptor_page first. The name is left for the caller to fill.
  const FieldDesc &field = proc->fields[index - proc->field_base];
  column->size = sizeof(ColumnDef);
  column->cell_width = qad::kCellWidth;
  column->align = field.align;
  if (field.type == qad::format::TYPE_TEXT) {
    column->value_kind = VW_VALUE_KIND_TEXT;
    column->subtype = 0;
  } else {
    column->value_kind = VW_VALUE_KIND_OTHER;
    column->subtype = VW_SUBTYPE_OTHER;
  }
}

// Takes a name of the given length from the stream, keeping the first 39.
void take_name(QadProc *proc, ColumnDef *column, int length) {
  // Characters beyond the limit are still taken, so the stream ends past the whole name: a name of
  // 45 keeps 39 and moves 45 on. The version-3 reader relies on this to look for its next marker
  // in the right place.
  int kept = 0;
  for (int k = 0; k < length; ++k) {
    const int c = take(proc);
    if (kept < qad::kColumnNameMax) column->name[kept++] = static_cast<char>(c);
  }
  column->name[kept] = '\0';
}

// The version-3 names stream: the names block it is in, that block's count
// and the bytes taken since it was read, compared as signed 16-bit numbers.
struct NamesV3 {
  uint32_t block_pos;
  int16_t count;
  int consumed;
  bool exhausted;
};

int take_counted(QadProc *proc, NamesV3 &names) {
  ++names.consumed;
  const int c = take(proc);
  if (c == kEndOfData) names.exhausted = true;
  return c;
}

// The stream is left just past the count, and consumed starts from zero there, so the count is
// measured from the byte after itself.
void start_names_block(QadProc *proc, NamesV3 &names, uint32_t block_pos) {
  names.block_pos = block_pos;
  seek_to(proc, block_pos + qad::format::kNamesV3CountAt);
  names.count = take_i16(proc);
  names.consumed = 0;
}

// The first call only reads the current block's header again to learn where its successor lies;
// the second reads the successor. If the current block's length ends the chain, next_block_pos
// does not move and the second call stops at the same header. Only the direct successor is
// accepted, with no search further on.
bool follow_on(QadProc *proc, NamesV3 &names) {
  proc->chain.next_block_pos = names.block_pos;
  get_next_block(proc);
  if (get_next_block(proc) == kBlockChainEnd || !is_v3_names_follow_on(proc->chain.block_key))
    return false;
  start_names_block(proc, names, proc->chain.block_pos);
  return true;
}

// Searches for the marker 01 00 FA; false when the names have run out, by
// the chain or by the end of the data, whatever the count says.
bool find_marker(QadProc *proc, NamesV3 &names) {
  int c = take_counted(proc, names);
  for (;;) {
    while (c != qad::format::kNameMarker[0] && !names.exhausted) c = take_counted(proc, names);
    if (names.exhausted) return false;
    bool complete = false;
    // A byte that breaks the marker is tried again as its possible first byte. In 01 01 00 FA the
    // second 01 fails as 00 but becomes c, and the marker is found from there; 01 00 01 00 FA
    // works the same way through e.
    const int d = take_counted(proc, names);
    if (d == qad::format::kNameMarker[1]) {
      const int e = take_counted(proc, names);
      if (e == qad::format::kNameMarker[2])
        complete = true;
      else
        c = e;
    } else {
      c = d;
    }
    if (names.exhausted) return false;
    // The count is checked after each attempt, complete or not. With a count of 100, the 101st
    // byte moves the search to the following names block, where consumed starts again, and without
    // such a block the names have run out.
    if (static_cast<int16_t>(names.consumed) > names.count && !follow_on(proc, names)) return false;
    if (complete) return true;
  }
}

void read_v3_name(QadProc *proc, NamesV3 &names, ColumnDef *column) {
  const int length = static_cast<uint8_t>(take(proc));
  seek_to(proc, tell_of(proc) + qad::format::kNameEntrySkip);
  take_name(proc, column, length);
  // These bytes were taken or skipped without take_counted, so they are added in one sum: the
  // length byte, the skipped bytes and the whole name, including any part not kept.
  names.consumed += length + 1 + static_cast<int>(qad::format::kNameEntrySkip);
}

void send_columns_v3(QadProc *proc) {
  NamesV3 names{};
  start_names_block(proc, names, proc->names_block_pos);
  so_columns_begin(proc);
  ColumnDef column{};
  for (int i = 0; i < proc->field_count; ++i) {
    use_descriptor_page(proc, i);
    fill_column(proc, &column, i);
    column.name[0] = '\0';
    // The names carry no field number and are matched by order alone. A field marked no_name must
    // not search, or it would take the name of the next field and shift all that follow.
    if (!proc->fields[i - proc->field_base].no_name) {
      if (!find_marker(proc, names)) {
        // Fields without a name to read are dropped for good: if the names run out at index 7 of
        // 10, columns 0 to 6 are sent and field_count becomes 7, which a later section pass also
        // uses.
        proc->field_count = static_cast<int16_t>(i);
        break;
      }
      read_v3_name(proc, names, &column);
    }
    so_column_def(proc, &column);
  }
  so_columns_end(proc);
}

// Version-4 names: offsets from byte 12, counted from byte 11, held in a
// window of 50.
struct OffsetWindow {
  int first;
  int16_t offsets[qad::kNameWindow];
};

void fill_window(QadProc *proc, OffsetWindow &window, int first) {
  window.first = first;
  seek_to(proc,
          proc->names_block_pos + qad::format::kNamesV4Table + 2 * static_cast<uint32_t>(first));
  // One offset more than there are fields is wanted, because a name ends where the next begins.
  // With 60 fields the first window takes 50 offsets and the second, from 50, the remaining 11.
  const int wanted = proc->field_count + 1 - first;
  const int n = wanted < qad::kNameWindow ? wanted : qad::kNameWindow;
  for (int k = 0; k < n; ++k) window.offsets[k] = take_i16(proc);
}

void send_columns_v4(QadProc *proc) {
  OffsetWindow window{};
  fill_window(proc, window, 0);
  so_columns_begin(proc);
  ColumnDef column{};
  for (int i = 0; i < proc->field_count; ++i) {
    // The start must be read before the window moves on, since the refill overwrites it. For i =
    // 49 the start is offsets[49], then the window is refilled from 50 and the end is its
    // offsets[0].
    const int16_t start = window.offsets[i - window.first];
    if ((i + 1) % qad::kNameWindow == 0) fill_window(proc, window, i + 1);
    const int16_t end = window.offsets[i + 1 - window.first];
    use_descriptor_page(proc, i);
    fill_column(proc, &column, i);
    seek_to(proc, proc->names_block_pos + qad::format::kNamesV4Base + static_cast<uint32_t>(start));
    // Each name is sought on its own: only the bytes kept are taken.
    const int length = end > start ? end - start : 0;
    // Offsets that do not rise give an empty name instead of a negative length.
    take_name(proc, &column, length < qad::kColumnNameMax ? length : qad::kColumnNameMax);
    so_column_def(proc, &column);
  }
  so_columns_end(proc);
}

// Both readers restore the stream position and leave the cursor as the open
// left it, so that the record walk starts past the first record block and a
// second section pass reads the same names.
void send_columns_with(QadProc *proc, void (*reader)(QadProc *)) {
  const uint32_t resume = tell_of(proc);
  const ChainCursor walk = proc->chain;
  reader(proc);
  // The reader leaves the page of its last field in fields, so page 0 is brought back, as
  // open_database left it.
  use_descriptor_page(proc, 0);
  proc->chain = walk;
  seek_to(proc, resume);
}

}  // namespace

namespace {

uint16_t u16_at(const unsigned char *bytes, uint32_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A step past the last position 32 bits hold would wrap below the chain's
// start and walk it again: it ends the chain, so every walk ends.
bool ends_chain(int16_t length, uint32_t from) {
  // The room left is compared instead of the sum, which could itself wrap: from 0xFFFFFFF0 a
  // length of 15 still fits, while 16 ends the chain.
  return length <= 0 || static_cast<uint32_t>(length) > kLastPosition - from;
}

// The header the stream stands on, read from the window in one go: the
// cursor ends where the takes of the header would have left it.
int header_from_window(QadProc *proc, const unsigned char *header) {
  ChainCursor &chain = proc->chain;
  chain.block_key = static_cast<uint16_t>(header[qad::format::kHeaderClass] << 8);
  chain.block_pos = chain.next_block_pos;
  const auto length = static_cast<int16_t>(u16_at(header, qad::format::kHeaderLength));
  if (ends_chain(length, chain.next_block_pos)) {
    // The byte-by-byte path in get_next_block stops after the length here, so only that much is
    // stepped over. The two paths must stay alike in results, chain fields and stream position.
    step_over(proc->file, qad::format::kHeaderLength + 2);
    return kBlockChainEnd;
  }
  chain.next_block_pos += static_cast<uint32_t>(length);
  // block_end marks the used bytes and comes from its own header field, so it need not equal
  // next_block_pos.
  chain.block_end = chain.block_pos + u16_at(header, qad::format::kHeaderUsed);
  const int kind = header[qad::format::kHeaderKind];
  chain.block_key = static_cast<uint16_t>(chain.block_key + kind);
  step_over(proc->file, qad::format::kHeaderSize);
  return kind == qad::format::kKindSpecial31 ? kBlockSpecial : kBlockOrdinary;
}

}  // namespace

// Reads the header at next_block_pos and moves that position to the following block. Callers
// choose where a walk begins by setting next_block_pos beforehand. When the length ends the chain,
// next_block_pos stays put and block_key holds only the class, in its high byte.
int get_next_block(QadProc *proc) {
  ChainCursor &chain = proc->chain;
  seek_to(proc, chain.next_block_pos);
  if (const unsigned char *header = in_window(proc->file, qad::format::kHeaderSize))
    return header_from_window(proc, header);
  // Near the window's edge: byte by byte, each take refilling where it must.
  chain.block_key = static_cast<uint16_t>(take(proc) << 8);
  chain.block_pos = chain.next_block_pos;
  seek_to(proc, chain.next_block_pos + qad::format::kHeaderLength);
  const int16_t length = take_i16(proc);
  if (ends_chain(length, chain.next_block_pos)) return kBlockChainEnd;
  chain.next_block_pos += static_cast<uint32_t>(length);
  const int used_lo = take(proc);
  const int used_hi = take(proc);
  chain.block_end = chain.block_pos + static_cast<uint32_t>(used_hi * 256 + used_lo);
  take(proc);
  take(proc);
  const int kind = take(proc);
  chain.block_key = static_cast<uint16_t>(chain.block_key + kind);
  if (kind == qad::format::kKindSpecial31) return kBlockSpecial;
  // Data that stops inside the header ends the chain too. The window path needs no such check, as
  // it runs only when the whole header is in the buffer.
  if (kind == kEndOfData) return kBlockChainEnd;
  return kBlockOrdinary;
}

void use_descriptor_page(QadProc *proc, int index) {
  // The index is rounded down to the first field of its page: if kMaxFieldTable were 100, index
  // 230 would give page 200 and slot 30. field_base is set even when the page is already loaded,
  // because callers subtract it to find the slot.
  const int16_t page = static_cast<int16_t>(index - index % qad::kMaxFieldTable);
  proc->field_base = page;
  if (proc->desc_page == page) return;
  // Loading a page seeks to the descriptors, so the position is put back for a caller in the
  // middle of reading something else.
  const uint32_t resume = tell_of(proc);
  get_field_info(proc);
  seek_to(proc, resume);
}

void get_field_info(QadProc *proc) {
  proc->desc_page = proc->field_base;
  int32_t pos = static_cast<int32_t>(proc->desc_block_pos + qad::format::kHeaderSize +
                                     static_cast<uint32_t>(proc->field_base) * proc->desc_size);
  const int32_t end = static_cast<int32_t>(proc->desc_block_end);
  for (int k = 0; k < qad::kMaxFieldTable; ++k) {
    FieldDesc &field = proc->fields[k];
    seek_to(proc, static_cast<uint32_t>(pos) + qad::format::kDescNoNameByte2);
    const int byte2 = take(proc);
    const int type_byte = take(proc);
    const int byte4 = take(proc);
    field.no_name = byte2 == qad::format::kNoNameMark2 && byte4 == qad::format::kNoNameMark4;
    seek_to(proc, static_cast<uint32_t>(pos) + qad::format::kDescFormatByte);
    const int format_byte = take(proc);
    const qad::format::DecodedField decoded = qad::format::decode_field(
        static_cast<uint8_t>(type_byte), static_cast<uint8_t>(format_byte));
    field.type = decoded.type;
    field.align = decoded.align;
    field.decimals = decoded.decimals;
    field.thousands = decoded.thousands;
    pos += proc->desc_size;
    // The last descriptor may be shorter than desc_size, as long as the bytes used here lie within
    // the block. The test follows the read, so slot 0 is filled in any case, and slots past the
    // last descriptor keep what they held.
    if (pos + static_cast<int32_t>(qad::format::kDescMinUsed) > end) break;
  }
}

void send_columns(QadProc *proc) {
  send_columns_with(proc, proc->is_v4 ? send_columns_v4 : send_columns_v3);
}

extern "C" {

int32_t VwStreamOpen(CharFile *file, intptr_t, intptr_t, void *filter_info, QadProc *proc) {
  const StreamCall call(file, proc);
  if (!call || !filter_info) return VW_RESULT_FAILED;
  fill_filter_info(filter_info);
  // Cleared before anything is read and set again only on success, so that after a failed open
  // VwStreamSection refuses the call.
  proc->opened = 0;
  // A selection was made for the fields of the database opened before.
  proc->selecting = 0;
  proc->at_end = 0;
  proc->record_no = 0;
  proc->field_index = 0;
  proc->field_count = 0;
  proc->text_more = 0;
  proc->desc_page = 0;
  // This must precede open_database, whose seeks and takes all go through proc->file.
  proc->file = file;
  const int32_t result = open_database(proc);
  proc->opened = result == VW_RESULT_OK ? 1 : 0;
  return result;
}

int32_t VwStreamSection(CharFile *file, QadProc *proc) {
  const StreamCall call(file, proc);
  if (!call || !proc->opened) return VW_RESULT_FAILED;
  proc->file = file;
  so_section_kind(proc, SO_SECTION_DATABASE);
  send_columns(proc);
  return VW_RESULT_OK;
}

}  // extern "C"
