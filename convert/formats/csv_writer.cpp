// CSV by RFC 4180: a field holding the delimiter, a quote, CR or LF is
// quoted, with quotes doubled. Lines end with LF, or CRLF for --excel, which
// also puts an apostrophe before a cell that would read as a formula.
#include <cstdint>
#include <cstring>
#include <string_view>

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
  // is written "", not as a blank line, which readers pass over. The line is
  // written through a pointer into room made once for its longest form,
  // rather than appended field by field, each append checking for room.
  void append_line(std::string& line, const std::vector<OutValue>& values) const {
    // Held apart from the writer, so that the bytes written through the
    // pointer (which may alias anything) do not make each field load them again.
    const FieldStyle style{options_.delimiter, repeated(options_.delimiter), options_.excel,
                           options_.null_text};
    const OutValue* const value = values.data();
    const size_t count = values.size();
    const size_t start = line.size();
    line.resize(start + longest_line(value, count, style));
    char* const first = line.data() + start;
    char* at = first;
    for (size_t i = 0; i < count; ++i) {
      if (i) *at++ = style.delimiter;
      at = put_field(at, value[i] ? std::string_view(*value[i]) : style.null_text, style);
    }
    if (at == first && count) at = put(at, kEmptyField);
    at = put(at, line_end_);
    line.resize(static_cast<size_t>(at - line.data()));
  }

 private:
  struct FieldStyle {
    char delimiter;
    uint64_t delimiters;  // the delimiter in each byte
    bool excel;
    std::string_view null_text;
  };

  // A field at its longest: every byte a quote, doubled, inside quotes,
  // after the formula guard, and its delimiter.
  static constexpr size_t kFieldExtra = 2 + 1 + 1;

  size_t longest_line(const OutValue* value, size_t count, const FieldStyle& style) const {
    size_t size = line_end_.size() + std::string_view(kEmptyField).size();
    for (size_t i = 0; i < count; ++i)
      size += 2 * (value[i] ? value[i]->size() : style.null_text.size()) + kFieldExtra;
    return size;
  }

  static char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
  }

  static bool must_quote(std::string_view text, uint64_t delimiters) {
    const auto word_has_mark = [delimiters](uint64_t word) {
      return byte_is(word, '"') | byte_is(word, '\r') | byte_is(word, '\n') |
             byte_below(word ^ delimiters, 1);
    };
    return holds_mark(text, word_has_mark);
  }

  static char* put_field(char* at, std::string_view text, const FieldStyle& style) {
    const bool quoted = must_quote(text, style.delimiters);
    if (quoted) *at++ = '"';
    if (style.excel && reads_as_formula(text)) *at++ = kFormulaGuard;
    if (!quoted) return put(at, text);
    // Quoted, each quote doubled: the text goes out in pieces ending at a quote.
    size_t from = 0;
    for (size_t quote; (quote = text.find('"', from)) != std::string_view::npos; from = quote + 1) {
      at = put(at, text.substr(from, quote + 1 - from));
      *at++ = '"';
    }
    at = put(at, text.substr(from));
    *at++ = '"';
    return at;
  }

  WriterOptions options_;
  std::string_view line_end_;
};

}  // namespace

std::unique_ptr<RowWriter> make_csv_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<CsvWriter>(options, out);
}

}  // namespace qad::tool
