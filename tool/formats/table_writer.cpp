// An aligned table with box lines for reading in a terminal. It keeps every
// row, since a column's width is known only at the end. Each column is
// aligned as the file says; line breaks inside a value show as "↵".
#include <algorithm>

#include "cell_text.h"
#include "row_writer.h"
#include "stream_end.h"

namespace qad::tool {
namespace {

constexpr char kNewlineMark[] = "\xE2\x86\xB5";  // U+21B5

class TableWriter : public RowWriter {
 public:
  TableWriter(const WriterOptions& options, std::ostream& out) : out_(out), options_(options) {}

  void begin(const std::vector<OutColumn>& columns) override {
    columns_ = columns;
    std::vector<std::string> names;
    for (const OutColumn& column : columns) names.push_back(one_line(column.header, kNewlineMark));
    widths_.assign(columns.size(), 0);
    measure(names);
    header_ = std::move(names);
  }

  void row(const std::vector<OutValue>& values) override {
    std::vector<std::string> cells;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const OutValue& value = i < values.size() ? values[i] : std::nullopt;
      cells.push_back(one_line(value ? *value : options_.null_text, kNewlineMark));
    }
    measure(cells);
    rows_.push_back(std::move(cells));
  }

  void end() override {
    put_rule();
    put_line(header_, false);
    put_rule();
    for (const auto& cells : rows_) put_line(cells, true);
    put_rule();
    flush_or_fail(out_);
  }

 private:
  void measure(const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i)
      widths_[i] = std::max(widths_[i], display_width(cells[i]));
  }

  void put_rule() {
    out_ << '+';
    for (const size_t width : widths_) out_ << std::string(width + 2, '-') << '+';
    out_ << '\n';
  }

  void put_line(const std::vector<std::string>& cells, bool aligned) {
    out_ << '|';
    for (size_t i = 0; i < cells.size(); ++i) {
      const size_t pad = widths_[i] - display_width(cells[i]);
      const host::Align align = aligned ? columns_[i].align : host::Align::Left;
      const size_t left = align == host::Align::Right    ? pad
                          : align == host::Align::Center ? pad / 2
                                                         : 0;
      out_ << ' ' << std::string(left, ' ') << cells[i] << std::string(pad - left, ' ') << " |";
    }
    out_ << '\n';
  }

  std::ostream& out_;
  WriterOptions options_;
  std::vector<OutColumn> columns_;
  std::vector<size_t> widths_;
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace

std::unique_ptr<RowWriter> make_table_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<TableWriter>(options, out);
}

}  // namespace qad::tool
