// JSON Lines: one object per record, one record per line.
#include "json_text.h"
#include "pending_text.h"
#include "row_writer.h"
#include "stream_end.h"

namespace qad::tool {
namespace {

// Each record is an object and a newline. Line breaks inside strings are escaped by
// append_json_string, so they cannot split a record.
class JsonlWriter : public RowWriter, public FragmentWriter {
 public:
  explicit JsonlWriter(std::ostream& out) : out_(out), pending_(out) {}
  // For fragment writers, which get the columns here because begin is not needed for them.
  JsonlWriter(std::ostream& out, std::vector<OutColumn> columns)
      : out_(out), pending_(out), columns_(std::move(columns)) {}

  void begin(const std::vector<OutColumn>& columns) override { columns_ = columns; }

  void row(const std::vector<OutValue>& values) override {
    append_json_object(pending_.text(), columns_, values);
    pending_.text() += '\n';
    // Called only after the newline, when the record is whole.
    pending_.row_done();
  }

  void end() override {
    // Held rows must reach the stream before it is flushed and checked.
    pending_.write();
    flush_or_fail(out_);
  }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<JsonlWriter>(out, columns_);
  }

  // The text already consists of finished lines, so it needs no separator and the row count is not
  // used.
  void put_fragment(std::string_view text, uint64_t) override { pending_.write(text); }

 private:
  std::ostream& out_;
  PendingText pending_;
  std::vector<OutColumn> columns_;
};

}  // namespace

std::unique_ptr<RowWriter> make_jsonl_writer(std::ostream& out) {
  return std::make_unique<JsonlWriter>(out);
}

}  // namespace qad::tool
