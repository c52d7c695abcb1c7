// What the formats written one line per record share (CSV, TSV, JSON Lines):
// the lines gathered in pieces, the check at the end, and rows that stand
// alone, so that runs of them may be formatted on other threads.
#ifndef QAD_TOOL_LINE_WRITER_H
#define QAD_TOOL_LINE_WRITER_H

#include "flush_or_fail.h"
#include "pending_text.h"
#include "row_writer.h"

namespace qad::tool {

// Format appends one record's line, its line end included, in
// append_line(std::string& text, const std::vector<OutValue>& values): called
// without a virtual call, it is inlined into the row loop.
template <typename Format>
class LineWriter : public RowWriter, public FragmentWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out), pending_(out) {}

  void row(const std::vector<OutValue>& values) final {
    static_cast<Format*>(this)->append_line(pending_.text(), values);
    pending_.row_done();
  }

  void end() final {
    pending_.write();
    flush_or_fail(out_);
  }

  FragmentWriter* fragments() final { return this; }

  void put_fragment(std::string_view text, uint64_t) final {
    pending_.write(text);
    fail_unless_written(out_);
  }

 protected:
  // Where begin() puts what comes before the first line.
  std::string& text() { return pending_.text(); }

  // The header line: each column's name as a value.
  void put_header(const std::vector<OutColumn>& columns) {
    std::vector<OutValue> names;
    for (const OutColumn& column : columns) names.emplace_back(column.header);
    row(names);
  }

 private:
  std::ostream& out_;
  PendingText pending_;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_LINE_WRITER_H
