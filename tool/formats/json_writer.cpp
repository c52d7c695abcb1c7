// A JSON array of objects, one per record, written as the records come.
#include "json_text.h"
#include "row_writer.h"
#include "stream_end.h"

namespace qad::tool {
namespace {

class JsonWriter : public RowWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void begin(const std::vector<OutColumn>& columns) override {
    columns_ = columns;
    out_ << '[';
  }

  void row(const std::vector<OutValue>& values) override {
    out_ << (first_ ? "\n" : ",\n");
    first_ = false;
    put_json_object(out_, columns_, values);
  }

  void end() override {
    out_ << (first_ ? "]\n" : "\n]\n");
    flush_or_fail(out_);
  }

 private:
  std::ostream& out_;
  std::vector<OutColumn> columns_;
  bool first_ = true;
};

}  // namespace

std::unique_ptr<RowWriter> make_json_writer(std::ostream& out) {
  return std::make_unique<JsonWriter>(out);
}

}  // namespace qad::tool
