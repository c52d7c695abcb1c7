/*
 * Each output routine the filter calls is turned into one line in Recorder::calls, so a test can
 * compare a whole run as a list of strings. Texts are measured against max_text on the way, and
 * violations are counted in text_overruns rather than stopping the run. Session wires a
 * MemoryBlockFile and a Recorder to the filter and opens the stream in its constructor; its
 * destructor takes this down again.
 */
#include "recorder.h"

#include <cstring>

#include "output_routines.h"

namespace qad::testhost {
std::string describe(const ColumnDef &column) {
  // A text column has no subtype: one left over from another column shows.
  const std::string subtype = column.value_kind == VW_VALUE_KIND_TEXT && column.subtype == 0
                                  ? "-"
                                  : std::to_string(column.subtype);
  return std::string(column.name) + "|" + std::to_string(column.value_kind) + "|" + subtype + "|" +
         std::to_string(column.align);
}

void Recorder::attach(QadProc *proc) {
  host::register_output_routines(*this, proc, &VwSetSoRtn, &VwSetUser);
}

std::string Recorder::checked(const char *text) {
  // The terminator must fall inside max_text: with 252, the longest text that passes has 251
  // bytes. A longer one is recorded cut at 252.
  const void *nul = std::memchr(text, '\0', max_text);
  if (!nul) {
    ++text_overruns;
    return std::string(text, max_text);
  }
  return text;
}

void Recorder::section_kind(int32_t kind) { calls.push_back("section " + std::to_string(kind)); }

void Recorder::columns_begin() { calls.push_back("begin"); }

void Recorder::column_def(const ColumnDef *column) {
  calls.push_back("column " + describe(*column));
  columns.push_back(*column);
}

void Recorder::columns_end() { calls.push_back("end"); }

void Recorder::field_text(const char *text) {
  calls.push_back(text ? "text " + checked(text) : "text (null)");
}

// The recorded value stops at the first NUL, while count may reach beyond it. A chunk with no NUL
// within max_text raises text_overruns twice, once in checked() and once in the test of its count.
void Recorder::long_text(bool first, const char *text, int32_t count, int32_t more) {
  calls.push_back(std::string(first ? "first" : "more") + " " + std::to_string(count) + " " +
                  std::to_string(more) + " " + checked(text));
  // Stored texts may hold NUL bytes; the chunk must end with one at its count.
  if (count < 0 || static_cast<size_t>(count) >= max_text || text[count] != '\0') ++text_overruns;
}

int32_t Recorder::record_break(int32_t kind, uint32_t position) {
  calls.push_back("break " + std::to_string(kind) + " " + std::to_string(position));
  return on_break(kind, position);
}

// The space after the word keeps longer words out, while the second comparison lets through lines
// such as "begin" that are the word alone.
std::vector<std::string> Recorder::only(const std::string &word) const {
  std::vector<std::string> lines;
  for (const std::string &line : calls)
    if (line.compare(0, word.size() + 1, word + " ") == 0 || line == word) lines.push_back(line);
  return lines;
}

Session::Session(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
  proc = VwAllocProc();
  VwLocalUp(file.block_file(), &chars, proc);
  // The routines are registered before the open, so calls made during it would be recorded too. A
  // failed open does not throw; tests look at open_result.
  recorder.attach(proc);
  open_result = VwStreamOpen(chars, 0, 0, &info, proc);
}

Session::~Session() {
  BlockFile *back = nullptr;
  VwStreamClose(chars, proc);
  // The local is released after its stream is closed, and proc goes last because the close still
  // takes it. file and recorder are members, so they outlive these calls.
  if (chars) VwLocalDown(chars, &back, 0);
  VwFreeProc(proc);
}

VwSaveData Session::save_data() const {
  VwSaveData data;
  VwGetData(&data, proc);
  return data;
}

}  // namespace qad::testhost
