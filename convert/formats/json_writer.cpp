// A JSON array of objects, one per record, written as the records come.
#include "flush_or_fail.h"
#include "json_text.h"
#include "pending_text.h"
#include "row_writer.h"

namespace qad::tool {
namespace {

class JsonWriter final : public RowWriter, public FragmentWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out), pending_(out) {}
  // Rows that follow others, each preceded by its separator, and no closing.
  JsonWriter(std::ostream& out, std::vector<OutColumn> columns)
      : out_(out),
        pending_(out),
        columns_(std::move(columns)),
        objects_(columns_),
        first_(false),
        fragment_(true) {}

  void begin(const std::vector<OutColumn>& columns) override {
    columns_ = columns;
    objects_ = JsonObjects(columns_);
    pending_.text() += '[';
  }

  void row(const std::vector<OutValue>& values) override {
    pending_.text() += first_ ? "\n" : ",\n";
    first_ = false;
    objects_.append(pending_.text(), values);
    pending_.row_done();
  }

  void end() override {
    if (!fragment_) pending_.text() += first_ ? "]\n" : "\n]\n";
    pending_.write();
    flush_or_fail(out_);
  }

  FragmentWriter* fragments() override { return this; }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<JsonWriter>(out, columns_);
  }

  // The first row of the array has no separator before it.
  void put_fragment(std::string_view text, uint64_t rows) override {
    if (rows == 0) return;
    if (first_) text.remove_prefix(1);
    first_ = false;
    pending_.write(text);
    fail_unless_written(out_);
  }

 private:
  std::ostream& out_;
  PendingText pending_;
  std::vector<OutColumn> columns_;
  JsonObjects objects_;
  bool first_ = true;
  const bool fragment_ = false;
};

}  // namespace

std::unique_ptr<RowWriter> make_json_writer(std::ostream& out) {
  return std::make_unique<JsonWriter>(out);
}

}  // namespace qad::tool
