// CSV by RFC 4180: a field holding the delimiter, a quote, CR or LF is
// quoted, with quotes doubled. Lines end with LF, or CRLF for --excel, which
// also puts an apostrophe before a cell that would read as a formula.
#include <cstdint>

#include "byte_marks.h"
#include "line_writer.h"
#include "typed_value.h"

namespace qad::tool {
namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
// What a spreadsheet shows as text, whatever follows.
constexpr char kFormulaGuard = '\'';
constexpr char kEmptyField[] = "\"\"";

// A cell a spreadsheet would take for a formula (or, after a tab or CR, may
// take for one once trimmed). A number with its minus sign stays a number.
bool reads_as_formula(std::string_view text) {
  if (text.empty()) return false;
  switch (text[0]) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r': return !host::is_plain_number(text);
    default: return false;
  }
}

class CsvWriter final : public LineWriter<CsvWriter> {
 public:
  CsvWriter(const WriterOptions& options, std::ostream& out)
      : LineWriter<CsvWriter>(out), options_(options), line_end_(options.excel ? "\r\n" : "\n") {}

  void begin(const std::vector<OutColumn>& columns) override {
    if (options_.excel) text() += kUtf8Bom;
    if (options_.header) put_header(columns);
  }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<CsvWriter>(options_, out);
  }

  // One record's line, its line end included. A record of one empty field
  // is written "", not as a blank line, which readers pass over.
  void append_line(std::string& line, const std::vector<OutValue>& values) const {
    const size_t start = line.size();
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) line += options_.delimiter;
      put_field(line, values[i] ? *values[i] : options_.null_text);
    }
    if (line.size() == start && !values.empty()) line += kEmptyField;
    line += line_end_;
  }

 private:
  bool must_quote(std::string_view text) const {
    const uint64_t delimiters = repeated(options_.delimiter);
    const auto word_has_mark = [delimiters](uint64_t word) {
      return byte_is(word, '"') | byte_is(word, '\r') | byte_is(word, '\n') |
             byte_below(word ^ delimiters, 1);
    };
    return holds_mark(text, word_has_mark);
  }

  void put_field(std::string& line, const std::string& text) const {
    const bool quoted = must_quote(text);
    if (quoted) line += '"';
    if (options_.excel && reads_as_formula(text)) line += kFormulaGuard;
    if (!quoted) {
      line += text;
      return;
    }
    // Quoted, each quote doubled: the text goes out in pieces ending at a quote.
    const std::string_view rest(text);
    size_t from = 0;
    for (size_t quote; (quote = rest.find('"', from)) != std::string_view::npos; from = quote + 1)
      line.append(rest.substr(from, quote + 1 - from)) += '"';
    line.append(rest.substr(from)) += '"';
  }

  WriterOptions options_;
  const char* line_end_;
};

}  // namespace

std::unique_ptr<RowWriter> make_csv_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<CsvWriter>(options, out);
}

}  // namespace qad::tool
