// A test host that registers every output routine and keeps the calls in
// order, each as one line of text, so a whole run compares as a list.
#ifndef QAD_RECORDER_H
#define QAD_RECORDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "memory_block_file.h"
#include "vwqad.h"

namespace qad::testhost {

struct Recorder {
  // Lines: "section 2", "begin", "column <name>|<kind>|<subtype, - for a text column's 0>|<align>",
  // "end", "text <value>" or "text (null)", "first <count> <more> <value>", "more <count> <more>
  // <value>", "break <kind> <position>".
  std::vector<std::string> calls;
  std::vector<ColumnDef> columns;
  // The answer to each break; the default ends the read at the end break.
  std::function<int32_t(int32_t kind, uint32_t position)> on_break = [](int32_t kind, uint32_t) {
    return kind == SO_BREAK_END ? 1 : 0;
  };
  // Checks every text handed over: NUL-terminated within this many bytes.
  size_t max_text = 252;
  int text_overruns = 0;

  // Registers every routine with the filter for this recorder.
  void attach(QadProc *proc);
  void clear() { calls.clear(), columns.clear(); }
  // Only the lines that start with the given word.
  std::vector<std::string> only(const std::string &word) const;

  // Output routines, called through qad::host::OutputRoutines.
  void section_kind(int32_t kind);
  void columns_begin();
  void column_def(const ColumnDef *column);
  void columns_end();
  void field_text(const char *text);
  void long_text(bool first, const char *text, int32_t count, int32_t more);
  int32_t record_break(int32_t kind, uint32_t position);

 private:
  std::string checked(const char *text);
};

// One document driven as a host does: alloc, LocalUp, register, open.
struct Session {
  MemoryBlockFile file;
  Recorder recorder;
  QadProc *proc = nullptr;
  CharFile *chars = nullptr;
  FilterInfo info{};
  int32_t open_result = 0;

  explicit Session(std::vector<uint8_t> bytes);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  int32_t section() { return VwStreamSection(chars, proc); }
  int32_t read() { return VwStreamRead(chars, proc); }
  int32_t read_record(uint32_t position) { return VwStreamReadRecord(chars, position, proc); }
  VwSaveData save_data() const;
};

std::string describe(const ColumnDef &column);

}  // namespace qad::testhost

#endif
