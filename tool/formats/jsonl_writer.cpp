// JSON Lines: one object per record, one record per line.
#include "json_text.h"
#include "row_writer.h"
#include "stream_end.h"

namespace qad::tool {
namespace {

class JsonlWriter : public RowWriter {
 public:
  explicit JsonlWriter(std::ostream& out) : out_(out) {}

  void begin(const std::vector<OutColumn>& columns) override { columns_ = columns; }

  void row(const std::vector<OutValue>& values) override {
    put_json_object(out_, columns_, values);
    out_ << '\n';
  }

  void end() override { flush_or_fail(out_); }

 private:
  std::ostream& out_;
  std::vector<OutColumn> columns_;
};

}  // namespace

std::unique_ptr<RowWriter> make_jsonl_writer(std::ostream& out) {
  return std::make_unique<JsonlWriter>(out);
}

}  // namespace qad::tool
