// Tab-separated values: one line per record, never quoted; a tab, newline,
// carriage return or backslash inside a value is written as \t, \n, \r, \\.
#include "byte_marks.h"
#include "line_writer.h"

namespace qad::tool {
namespace {

class TsvWriter final : public LineWriter<TsvWriter> {
 public:
  TsvWriter(const WriterOptions& options, std::ostream& out)
      : LineWriter<TsvWriter>(out), options_(options) {}

  void begin(const std::vector<OutColumn>& columns) override {
    if (options_.header) put_header(columns);
  }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<TsvWriter>(options_, out);
  }

  // One record's line, its line end included.
  void append_line(std::string& line, const std::vector<OutValue>& values) const {
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) line += '\t';
      put_field(line, values[i] ? *values[i] : options_.null_text);
    }
    line += '\n';
  }

 private:
  // The text goes out in pieces ending before a byte to escape.
  static void put_field(std::string& line, std::string_view text) {
    const auto word_has_mark = [](uint64_t word) {
      return byte_is(word, '\t') | byte_is(word, '\n') | byte_is(word, '\r') | byte_is(word, '\\');
    };
    const auto is_mark = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\\'; };
    size_t from = 0;
    for (size_t at; (at = find_mark(text, from, word_has_mark, is_mark)) < text.size();
         from = at + 1) {
      line.append(text.substr(from, at - from)) += '\\';
      line += escape_letter(text[at]);
    }
    line.append(text.substr(from));
  }

  static char escape_letter(char c) {
    switch (c) {
      case '\t': return 't';
      case '\n': return 'n';
      case '\r': return 'r';
      default: return c;  // the backslash itself
    }
  }

  WriterOptions options_;
};

}  // namespace

std::unique_ptr<RowWriter> make_tsv_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<TsvWriter>(options, out);
}

}  // namespace qad::tool
