#include "document.h"

#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace qad::host {

// What the output routines fill; user1 of every call points here.
struct Document::State {
  const FilterRoutines* filter = nullptr;
  QadProc* proc = nullptr;
  CharFile* chars = nullptr;

  std::vector<Column> columns;
  // The row being filled: its first `filled` values belong to this record;
  // the strings behind them are kept from record to record and refilled.
  Row row;
  size_t filled = 0;
  std::string long_text;  // a type-1 text being joined from its chunks
  const std::function<bool(Row&)>* on_row = nullptr;
  uint64_t delivered = 0;
  bool finished = false;
  std::exception_ptr failure;

  Value& next_slot();
  void add_value(const char* text_or_null);
  void add_value(std::string&& text);
  bool deliver_row();
};

namespace {

// The filter's answer codes that the host acts on.
constexpr int32_t kNotADatabase = -3;
constexpr int32_t kGoOn = 0;
constexpr int32_t kStop = 1;

Document::State* state_of(uintptr_t user1) { return reinterpret_cast<Document::State*>(user1); }

int32_t on_section_kind(int32_t, uintptr_t, uintptr_t) { return 0; }

int32_t on_columns_begin(uintptr_t user1, uintptr_t) {
  state_of(user1)->columns.clear();
  return 0;
}

int32_t on_column_def(const ColumnDef* def, uintptr_t user1, uintptr_t) {
  Column column;
  column.name.assign(def->name, strnlen(def->name, VW_COLUMN_NAME_SIZE));
  column.text = def->value_kind == VW_VALUE_KIND_TEXT;
  column.align = def->align == VW_ALIGN_RIGHT    ? Align::Right
                 : def->align == VW_ALIGN_CENTER ? Align::Center
                                                 : Align::Left;
  state_of(user1)->columns.push_back(std::move(column));
  return 0;
}

int32_t on_columns_end(uintptr_t, uintptr_t) { return 0; }

int32_t on_field_text(const char* text_or_null, uintptr_t user1, uintptr_t) {
  state_of(user1)->add_value(text_or_null);
  return 0;
}

// The count says how many bytes the chunk holds (a stored 0 byte included).
void append_chunk(Document::State* state, const char* text, int32_t count, int32_t more) {
  if (count > 0) state->long_text.append(text, static_cast<size_t>(count));
  if (!more) {
    state->add_value(std::move(state->long_text));
    state->long_text.clear();
  }
}

int32_t on_long_text_first(const char* text, int32_t count, int32_t more, uintptr_t user1,
                           uintptr_t) {
  Document::State* state = state_of(user1);
  state->long_text.clear();
  append_chunk(state, text, count, more);
  return 0;
}

int32_t on_long_text_more(const char* text, int32_t count, int32_t more, uintptr_t user1,
                          uintptr_t) {
  append_chunk(state_of(user1), text, count, more);
  return 0;
}

int32_t on_break(int32_t kind, uint32_t, uintptr_t user1, uintptr_t) {
  Document::State* state = state_of(user1);
  if (kind == SO_BREAK_END) {
    state->finished = true;
    return kStop;
  }
  if (kind != SO_BREAK_RECORD) return kGoOn;
  return state->deliver_row() ? kGoOn : kStop;
}

// Typed here so that a routine that does not match its typedef fails to build.
constexpr SOSectionKindFn kSectionKind = &on_section_kind;
constexpr SOColumnsBeginFn kColumnsBegin = &on_columns_begin;
constexpr SOColumnDefFn kColumnDef = &on_column_def;
constexpr SOColumnsEndFn kColumnsEnd = &on_columns_end;
constexpr SOFieldTextFn kFieldText = &on_field_text;
constexpr SOLongTextFn kLongTextFirst = &on_long_text_first;
constexpr SOLongTextFn kLongTextMore = &on_long_text_more;
constexpr SOBreakFn kBreak = &on_break;

template <typename Fn>
void register_routine(const FilterRoutines& filter, QadProc* proc, int id, Fn fn) {
  filter.set_so_rtn(id, reinterpret_cast<VwRoutine>(fn), proc);
}

void register_routines(const FilterRoutines& filter, QadProc* proc) {
  register_routine(filter, proc, SO_ID_BREAK, kBreak);
  register_routine(filter, proc, SO_ID_FIELD_TEXT, kFieldText);
  register_routine(filter, proc, SO_ID_LONG_TEXT_FIRST, kLongTextFirst);
  register_routine(filter, proc, SO_ID_LONG_TEXT_MORE, kLongTextMore);
  register_routine(filter, proc, SO_ID_COLUMNS_BEGIN, kColumnsBegin);
  register_routine(filter, proc, SO_ID_COLUMN_DEF, kColumnDef);
  register_routine(filter, proc, SO_ID_COLUMNS_END, kColumnsEnd);
  register_routine(filter, proc, SO_ID_SECTION_KIND, kSectionKind);
}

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

}  // namespace

Value& Document::State::next_slot() {
  if (filled == row.size()) row.emplace_back();
  return row[filled++];
}

// Filled in place, so a string long enough from an earlier record is reused.
void Document::State::add_value(const char* text_or_null) {
  Value& slot = next_slot();
  if (!text_or_null)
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
    : state_(std::make_unique<State>()) {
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
  register_routines(filter, state.proc);
  filter.set_user(reinterpret_cast<uintptr_t>(&state), 0, state.proc);

  FilterInfo info{};
  if (filter.stream_open(state.chars, 0, 0, &info, state.proc) == kNotADatabase) {
    release(state);
    throw NotADatabase("the filter does not take it for a database");
  }
  filter.stream_section(state.chars, state.proc);
}

Document::~Document() { release(*state_); }

const std::vector<Column>& Document::columns() const { return state_->columns; }

bool Document::finished() const { return state_->finished; }

uint64_t Document::read_rows(const std::function<bool(Row&)>& on_row) {
  State& state = *state_;
  if (state.finished) return 0;
  state.on_row = &on_row;
  const uint64_t before = state.delivered;
  state.filled = 0;
  state.filter->stream_read(state.chars, state.proc);
  state.on_row = nullptr;
  if (state.failure) std::rethrow_exception(std::exchange(state.failure, nullptr));
  return state.delivered - before;
}

}  // namespace qad::host
