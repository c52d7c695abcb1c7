#include "recorder.h"

#include <cstring>

namespace qad::testhost {
namespace {

Recorder *of(uintptr_t user1) { return reinterpret_cast<Recorder *>(user1); }

std::string checked(Recorder *r, const char *text) {
  const void *nul = std::memchr(text, '\0', r->max_text);
  if (!nul) {
    ++r->text_overruns;
    return std::string(text, r->max_text);
  }
  return text;
}

int32_t record_section(int32_t kind, uintptr_t u1, uintptr_t) {
  of(u1)->calls.push_back("section " + std::to_string(kind));
  return 0;
}
int32_t record_begin(uintptr_t u1, uintptr_t) {
  of(u1)->calls.push_back("begin");
  return 0;
}
int32_t record_column(const ColumnDef *column, uintptr_t u1, uintptr_t) {
  of(u1)->calls.push_back("column " + describe(*column));
  of(u1)->columns.push_back(*column);
  return 0;
}
int32_t record_end(uintptr_t u1, uintptr_t) {
  of(u1)->calls.push_back("end");
  return 0;
}
int32_t record_text(const char *text, uintptr_t u1, uintptr_t) {
  of(u1)->calls.push_back(text ? "text " + checked(of(u1), text) : "text (null)");
  return 0;
}
std::string chunk(const char *word, Recorder *r, const char *text, int32_t count, int32_t more) {
  std::string line = std::string(word) + " " + std::to_string(count) + " " + std::to_string(more) +
                     " " + checked(r, text);
  // Stored texts may hold NUL bytes; the chunk must end with one at its count.
  if (count < 0 || static_cast<size_t>(count) >= r->max_text || text[count] != '\0')
    ++r->text_overruns;
  return line;
}
int32_t record_first(const char *text, int32_t count, int32_t more, uintptr_t u1, uintptr_t) {
  of(u1)->calls.push_back(chunk("first", of(u1), text, count, more));
  return 0;
}
int32_t record_more(const char *text, int32_t count, int32_t more, uintptr_t u1, uintptr_t) {
  of(u1)->calls.push_back(chunk("more", of(u1), text, count, more));
  return 0;
}
int32_t record_break(int32_t kind, uint32_t position, uintptr_t u1, uintptr_t) {
  of(u1)->calls.push_back("break " + std::to_string(kind) + " " + std::to_string(position));
  return of(u1)->on_break(kind, position);
}

template <typename Fn>
VwRoutine routine(Fn fn) {
  return reinterpret_cast<VwRoutine>(fn);
}

}  // namespace

std::string describe(const ColumnDef &column) {
  const std::string subtype =
      column.value_kind == VW_VALUE_KIND_TEXT ? "-" : std::to_string(column.subtype);
  return std::string(column.name) + "|" + std::to_string(column.value_kind) + "|" + subtype + "|" +
         std::to_string(column.align);
}

void Recorder::attach(QadProc *proc) {
  VwSetUser(reinterpret_cast<uintptr_t>(this), 0, proc);
  VwSetSoRtn(SO_ID_SECTION_KIND, routine(record_section), proc);
  VwSetSoRtn(SO_ID_COLUMNS_BEGIN, routine(record_begin), proc);
  VwSetSoRtn(SO_ID_COLUMN_DEF, routine(record_column), proc);
  VwSetSoRtn(SO_ID_COLUMNS_END, routine(record_end), proc);
  VwSetSoRtn(SO_ID_FIELD_TEXT, routine(record_text), proc);
  VwSetSoRtn(SO_ID_LONG_TEXT_FIRST, routine(record_first), proc);
  VwSetSoRtn(SO_ID_LONG_TEXT_MORE, routine(record_more), proc);
  VwSetSoRtn(SO_ID_BREAK, routine(record_break), proc);
}

std::vector<std::string> Recorder::only(const std::string &word) const {
  std::vector<std::string> lines;
  for (const std::string &line : calls)
    if (line.compare(0, word.size() + 1, word + " ") == 0 || line == word) lines.push_back(line);
  return lines;
}

Session::Session(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
  proc = VwAllocProc();
  VwLocalUp(file.block_file(), &chars, proc);
  recorder.attach(proc);
  open_result = VwStreamOpen(chars, 0, 0, &info, proc);
}

Session::~Session() {
  BlockFile *back = nullptr;
  VwStreamClose(chars, proc);
  if (chars) VwLocalDown(chars, &back, 0);
  VwFreeProc(proc);
}

VwSaveData Session::save_data() const {
  VwSaveData data;
  VwGetData(&data, proc);
  return data;
}

}  // namespace qad::testhost
