// JSON Lines: one object per record, one record per line.
#include "json_text.h"
#include "line_writer.h"

namespace qad::tool {
namespace {

class JsonlWriter final : public LineWriter<JsonlWriter> {
 public:
  explicit JsonlWriter(std::ostream& out) : LineWriter<JsonlWriter>(out) {}
  JsonlWriter(std::ostream& out, std::vector<OutColumn> columns)
      : LineWriter<JsonlWriter>(out), columns_(std::move(columns)), objects_(columns_) {}

  void begin(const std::vector<OutColumn>& columns) override {
    columns_ = columns;
    objects_ = JsonObjects(columns_);
  }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<JsonlWriter>(out, columns_);
  }

  // One record's line, its line end included.
  void append_line(std::string& line, const std::vector<OutValue>& values) const {
    objects_.append(line, values);
    line += '\n';
  }

 private:
  std::vector<OutColumn> columns_;
  JsonObjects objects_;
};

}  // namespace

std::unique_ptr<RowWriter> make_jsonl_writer(std::ostream& out) {
  return std::make_unique<JsonlWriter>(out);
}

}  // namespace qad::tool
