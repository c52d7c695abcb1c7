#include "document.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "output_routines.h"
#include "plain_values.h"
#include "probe.h"
#include "recovery.h"

namespace qad::host {

// What the output routines fill; user1 of every call points here.
struct Document::State {
  const FilterRoutines* filter = nullptr;
  QadProc* proc = nullptr;
  CharFile* chars = nullptr;
  BlockFile* file = nullptr;  // what the filter reads
  // The view that hides the record blocks that are not rows, when this
  // Document made it, and those blocks' positions, sorted.
  BlockFilePtr hiding;
  BlockPositions not_rows;

  std::vector<Column> columns;
  // The row being filled: its first `filled` values belong to this record;
  // the strings behind them are kept from record to record and refilled.
  Row row;
  size_t filled = 0;
  std::string long_text_value;       // a type-1 text being joined from its chunks
  std::vector<bool> filled_columns;  // of fill_only: empty for every column
  bool fills_every = true;           // no fill_only, or one that marks every column
  const std::function<bool(Row&)>* on_row = nullptr;
  uint64_t delivered = 0;
  uint32_t record_pos = 0;  // of the record being delivered
  // With read_only: the records to read, where they lie in the view, and
  // how many have been.
  std::shared_ptr<const BlockPositions> positions;
  PositionShift shift;
  std::optional<BlockPositions::Cursor> cursor;
  std::optional<uint32_t> next_position;  // the cursor's next, taken ahead
  bool finished = false;
  std::exception_ptr failure;

  // The value of the next field: a slot kept from the record before, or a
  // new one, made out of line as it is rare, so that this stays inlined
  // into the routines the filter calls for every field.
  Value& next_slot() {
    if (filled == row.size()) [[unlikely]]
      add_slot();
    return row[filled++];
  }
  [[gnu::noinline]] void add_slot() { row.emplace_back(); }
  bool fills(size_t column) const {
    return fills_every || column >= filled_columns.size() || filled_columns[column];
  }
  void add_value(const char* text_or_null);
  void add_value(std::string&& text);
  bool deliver_row();
  void stop_on_failed_read() const;

  // Output routines, called through OutputRoutines.
  void section_kind(int32_t) {}
  void columns_begin() { columns.clear(); }
  void column_def(const ColumnDef* def);
  void columns_end() {}
  void field_text(const char* text_or_null) { add_value(text_or_null); }
  void long_text(bool first, const char* text, int32_t count, int32_t more);
  int32_t record_break(int32_t kind, uint32_t position);
};

namespace {

// Every position listed lies within the view: its shift stays 32-bit.
std::optional<uint32_t> take_next(BlockPositions::Cursor& cursor, const PositionShift& shift) {
  uint32_t pos = 0;
  return cursor.next(pos) ? std::optional<uint32_t>(static_cast<uint32_t>(shift(pos)))
                          : std::nullopt;
}

// The answers to a break.
constexpr int32_t kGoOn = 0;
constexpr int32_t kStop = 1;

// A host framework gives each document its copy of the filter's initial data.
void place_init_data(const FilterLibrary& library, QadProc* proc) {
  std::memcpy(reinterpret_cast<char*>(proc) + library.init_data_offset(), library.init_data(),
              library.init_data_size());
}

void release(Document::State& state) {
  const FilterRoutines& filter = *state.filter;
  if (state.chars) {
    filter.stream_close(state.chars, state.proc);
    BlockFile* given_back = nullptr;
    filter.local_down(state.chars, &given_back, 0);
    state.chars = nullptr;
  }
  if (state.proc) filter.free_proc(state.proc);
  state.proc = nullptr;
}

// The records cut short, found by reading the file again: a read refused
// there leaves the file unread as one the filter met would.
std::vector<CutRecord> cut_records_of(BlockFile* file, const ProbeResult& probe) {
  try {
    return find_cut_records(file, probe);
  } catch (const LayoutReadError& error) {
    throw ReadFailed(error.what());
  }
}

}  // namespace

void Document::State::column_def(const ColumnDef* def) {
  Column column;
  column.name.assign(def->name, strnlen(def->name, VW_COLUMN_NAME_SIZE));
  column.text = def->value_kind == VW_VALUE_KIND_TEXT;
  column.align = def->align == VW_ALIGN_RIGHT    ? Align::Right
                 : def->align == VW_ALIGN_CENTER ? Align::Center
                                                 : Align::Left;
  columns.push_back(std::move(column));
}

// The count says how many bytes the chunk holds (a stored 0 byte included).
void Document::State::long_text(bool first, const char* text, int32_t count, int32_t more) {
  if (first) long_text_value.clear();
  if (!fills(filled)) {
    if (!more) next_slot().reset();
    return;
  }
  if (count > 0) long_text_value.append(text, static_cast<size_t>(count));
  if (!more) {
    add_value(std::move(long_text_value));
    long_text_value.clear();
  }
}

int32_t Document::State::record_break(int32_t kind, uint32_t position) {
  if (kind == SO_BREAK_END) {
    finished = true;
    return kStop;
  }
  if (kind != SO_BREAK_RECORD) return kGoOn;
  record_pos = position;
  return deliver_row() ? kGoOn : kStop;
}

// Filled in place, so a string long enough from an earlier record is reused.
void Document::State::add_value(const char* text_or_null) {
  const bool wanted = fills(filled);
  Value& slot = next_slot();
  if (!text_or_null || !wanted)
    slot.reset();
  else if (slot)
    slot->clear(), slot->append(text_or_null);  // append skips assign's overlap checks
  else
    slot.emplace(text_or_null);
}

void Document::State::add_value(std::string&& text) {
  Value& slot = next_slot();
  if (slot)
    slot->swap(text);  // the old string's room serves the next long text
  else
    slot.emplace(std::move(text));
}

void Document::State::stop_on_failed_read() const {
  if (const std::optional<ReadFailure> failed = read_failure(file))
    throw ReadFailed(read_failure_text(*failed) + kUnreadableAdvice);
}

// A record the filter gave fewer or more values than columns is made to fit.
bool Document::State::deliver_row() {
  for (size_t i = filled; i < columns.size() && i < row.size(); ++i) row[i].reset();
  row.resize(columns.size());
  bool go_on = false;
  try {
    go_on = (*on_row)(row);
    ++delivered;
  } catch (...) {
    failure = std::current_exception();
  }
  filled = 0;
  return go_on;
}

const char* align_name(Align align) {
  switch (align) {
    case Align::Left: return "left";
    case Align::Right: return "right";
    case Align::Center: return "center";
  }
  return "left";
}

Document::Document(const FilterLibrary& library, BlockFile* file)
    : Document(library, file, probe(file)) {}

Document::Document(const FilterLibrary& library, BlockFile* file, const ProbeResult& probe)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.not_rows = probe.not_written;
  std::vector<BytePatch> patches = hidden_record_patches(probe);
  // A record cut short is read with its fields past its intact bytes empty
  // rather than formatted from nothing or from other blocks' bytes.
  if (const std::vector<CutRecord> cuts = cut_records_of(file, probe); !cuts.empty()) {
    ByteWindow in(file);
    for (const CutRecord& cut : cuts) {
      const std::vector<BytePatch> emptied = cut_record_patches(in, cut);
      patches.insert(patches.end(), emptied.begin(), emptied.end());
    }
    file->seek(file, VW_SEEK_SET, 0);
  }
  BlockFile* view = file;
  if (!patches.empty()) {
    state.hiding = overlay(file, std::move(patches));
    view = state.hiding.get();
  }
  open(library, view);
}

Document::Document(const FilterLibrary& library, BlockFile* view, RecordsHidden)
    : state_(std::make_unique<State>()) {
  open(library, view);
}

void Document::open(const FilterLibrary& library, BlockFile* file) {
  State& state = *state_;
  const FilterRoutines& filter = library.routines();
  state.filter = &filter;
  state.proc = filter.alloc_proc();
  if (!state.proc) throw std::bad_alloc();
  filter.local_up(file, &state.chars, state.proc);
  if (!state.chars) {
    release(state);
    throw std::bad_alloc();
  }
  place_init_data(library, state.proc);
  register_output_routines(state, state.proc, filter.set_so_rtn, filter.set_user);

  state.file = file;
  FilterInfo info{};
  const bool refused =
      filter.stream_open(state.chars, 0, 0, &info, state.proc) == VW_RESULT_NOT_A_DATABASE;
  if (!refused) filter.stream_section(state.chars, state.proc);
  // A file that could not be read is not one the filter refused.
  try {
    state.stop_on_failed_read();
  } catch (...) {
    release(state);
    throw;
  }
  if (refused) {
    release(state);
    throw NotADatabase("the filter does not take it for a database");
  }
}

Document::~Document() { release(*state_); }

const std::vector<Column>& Document::columns() const { return state_->columns; }

bool Document::finished() const { return state_->finished; }

uint32_t Document::row_position() const { return state_->record_pos; }

uint64_t Document::read_listed(const std::function<bool(Row&)>& on_row) {
  State& state = *state_;
  uint64_t delivered = 0;
  bool go_on = true;
  bool given = false;
  const std::function<bool(Row&)> count = [&](Row& row) {
    given = true;
    go_on = on_row(row);
    return go_on;
  };
  while (go_on && state.next_position) {
    given = false;
    const uint32_t position = *state.next_position;
    state.next_position = take_next(*state.cursor, state.shift);
    read_record(position, count);
    if (given) ++delivered;
  }
  state.finished = !state.next_position;
  return delivered;
}

// The single-record read moves the filter's walk onto the record read: the
// place of read_rows is saved before and put back after, as the filter lets a
// host come back to a point.
bool Document::read_record(uint32_t position, const std::function<bool(Row&)>& on_row) {
  State& state = *state_;
  if (state.not_rows.contains(position)) return false;
  const FilterRoutines& filter = *state.filter;
  VwSaveData walk{};
  filter.stream_tell(state.chars, state.proc);
  filter.get_data(&walk, state.proc);
  state.on_row = &on_row;
  const uint64_t before = state.delivered;
  state.filled = 0;
  filter.stream_read_record(state.chars, position, state.proc);
  state.on_row = nullptr;
  filter.set_data(&walk, state.proc);
  filter.stream_seek(state.chars, state.proc);
  if (state.failure) std::rethrow_exception(std::exchange(state.failure, nullptr));
  state.stop_on_failed_read();
  return state.delivered != before;
}

// The filter is told too, where it can be, so that it leaves the other
// fields unread; where it cannot (an older filter, a call from inside a
// read), they are left out here, as the filter would.
void Document::fill_only(std::vector<bool> columns) {
  State& state = *state_;
  state.filled_columns = std::move(columns);
  state.fills_every = std::find(state.filled_columns.begin(), state.filled_columns.end(), false) ==
                      state.filled_columns.end();
  if (!state.filter->stream_select) return;
  std::vector<uint8_t> fields(state.columns.size());
  bool every = true;
  for (size_t column = 0; column < fields.size(); ++column) {
    fields[column] = state.fills(column) ? 1 : 0;
    every = every && fields[column];
  }
  const uint32_t count = every ? 0 : static_cast<uint32_t>(fields.size());
  state.filter->stream_select(fields.data(), count, state.proc);
}

void Document::read_only(BlockPositions positions) {
  read_only(std::make_shared<const BlockPositions>(std::move(positions)), PositionShift{});
}

void Document::read_only(std::shared_ptr<const BlockPositions> positions, PositionShift shift) {
  State& state = *state_;
  state.positions = std::move(positions);
  state.shift = shift;
  state.cursor.emplace(*state.positions);
  state.next_position = take_next(*state.cursor, state.shift);
  state.finished = !state.next_position;
}

uint64_t Document::read_rows(const std::function<bool(Row&)>& on_row) {
  State& state = *state_;
  if (state.finished) return 0;
  if (state.positions) return read_listed(on_row);
  state.on_row = &on_row;
  const uint64_t before = state.delivered;
  state.filled = 0;
  state.filter->stream_read(state.chars, state.proc);
  state.on_row = nullptr;
  if (state.failure) std::rethrow_exception(std::exchange(state.failure, nullptr));
  state.stop_on_failed_read();
  return state.delivered - before;
}

}  // namespace qad::host
