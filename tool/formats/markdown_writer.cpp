// A Markdown (pipe) table: "|" inside a value is escaped, line breaks become
// <br>, and the separator row carries each column's alignment.
#include "cell_text.h"
#include "row_writer.h"
#include "stream_end.h"

namespace qad::tool {
namespace {

// Line breaks are replaced first, as a raw one would end the table row; then a|b becomes a\|b.
std::string cell(std::string_view text) {
  std::string out;
  for (const char c : one_line(text, "<br>")) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// Each piece closes its own cell, so after the opening pipe a right-aligned and a left-aligned
// column give "| ---: | --- |".
const char* separator(host::Align align) {
  switch (align) {
    case host::Align::Right: return " ---: |";
    case host::Align::Center: return " :---: |";
    case host::Align::Left: break;
  }
  return " --- |";
}

// Rows go straight to the stream without padding, so none are held in memory.
class MarkdownWriter : public RowWriter {
 public:
  MarkdownWriter(const WriterOptions& options, std::ostream& out) : out_(out), options_(options) {}

  void begin(const std::vector<OutColumn>& columns) override {
    // Fixes the width of every later row, so begin has to come before row.
    column_count_ = columns.size();
    out_ << '|';
    for (const OutColumn& column : columns) out_ << ' ' << cell(column.header) << " |";
    out_ << "\n|";
    for (const OutColumn& column : columns) out_ << separator(column.align);
    out_ << '\n';
  }

  void row(const std::vector<OutValue>& values) override {
    out_ << '|';
    for (size_t i = 0; i < column_count_; ++i) {
      // A short row is filled up with null_text and surplus values are dropped. The const
      // reference keeps the temporary optional alive through the loop body.
      const OutValue& value = i < values.size() ? values[i] : std::nullopt;
      out_ << ' ' << cell(value ? *value : options_.null_text) << " |";
    }
    out_ << '\n';
  }

  // The table has no closing line; only the stream is left to flush and check.
  void end() override { flush_or_fail(out_); }

 private:
  std::ostream& out_;
  WriterOptions options_;
  size_t column_count_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> make_markdown_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<MarkdownWriter>(options, out);
}

}  // namespace qad::tool
