// CSV by RFC 4180: a field holding the delimiter, a quote, CR or LF is
// quoted, with quotes doubled. Lines end with LF, or CRLF for --excel.
#include <array>
#include <cstdint>

#include "byte_marks.h"
#include "pending_text.h"
#include "row_writer.h"
#include "stream_end.h"

namespace qad::tool {
namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr int kByteValues = 256;

// Lines are built in pending_ and reach out_ through it; end writes what is still held and then
// checks the stream. Options are copied, so fragment writers can be made from them later.
class CsvWriter : public RowWriter, public FragmentWriter {
 public:
  CsvWriter(const WriterOptions& options, std::ostream& out)
      : out_(out), pending_(out), options_(options), line_end_(options.excel ? "\r\n" : "\n") {
    // Indexed as unsigned char, because a char of 0x80 or above may be negative.
    for (const char c : {options.delimiter, '"', '\r', '\n'})
      needs_quotes_[static_cast<unsigned char>(c)] = true;
  }

  void begin(const std::vector<OutColumn>& columns) override {
    // Goes straight to out_, ahead of the header, which is still to be placed in pending_.
    if (options_.excel) out_ << kUtf8Bom;
    if (!options_.header) return;
    std::vector<OutValue> names;
    for (const OutColumn& column : columns) names.emplace_back(column.header);
    // The header takes the same path as a record, so names are quoted by the same rules.
    row(names);
  }

  void row(const std::vector<OutValue>& values) override {
    std::string& line = pending_.text();
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) line += options_.delimiter;
      // null_text is quoted like a value if it holds a mark. Left empty, it makes a missing value
      // look the same as an empty string.
      put_field(line, values[i] ? *values[i] : options_.null_text);
    }
    line += line_end_;
    pending_.row_done();
  }

  void end() override {
    pending_.write();
    flush_or_fail(out_);
  }

  // The byte-order mark and header come only from begin, so a fragment writer used without it
  // produces plain rows with the same delimiter and line ends.
  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<CsvWriter>(options_, out);
  }

  void put_fragment(std::string_view text, uint64_t) override { pending_.write(text); }

 private:
  // Two tests of the same four marks: one for a whole word, one for a single character. They must
  // agree, or quoting would depend on where in the text a mark falls.
  bool must_quote(std::string_view text) const {
    const uint64_t delimiters = repeated(options_.delimiter);
    const auto word_has_mark = [delimiters](uint64_t word) {
      // XOR turns each byte equal to the delimiter into 0, the only value below 1.
      return byte_is(word, '"') | byte_is(word, '\r') | byte_is(word, '\n') |
             byte_below(word ^ delimiters, 1);
    };
    const auto is_mark = [this](char c) { return needs_quotes_[static_cast<unsigned char>(c)]; };
    return find_mark(text, 0, word_has_mark, is_mark) < text.size();
  }

  void put_field(std::string& line, const std::string& text) const {
    if (!must_quote(text)) {
      line += text;
      return;
    }
    // Quoted, each quote doubled: the text goes out in pieces ending at a quote.
    line += '"';
    const std::string_view rest(text);
    size_t from = 0;
    // Each piece includes its quote and one more is added: a"b goes out as a" then " then b,
    // giving "a""b" with the outer quotes.
    for (size_t quote; (quote = rest.find('"', from)) != std::string_view::npos; from = quote + 1)
      line.append(rest.substr(from, quote + 1 - from)) += '"';
    line.append(rest.substr(from)) += '"';
  }

  std::ostream& out_;
  PendingText pending_;
  WriterOptions options_;
  const char* line_end_;
  std::array<bool, kByteValues> needs_quotes_{};
};

}  // namespace

std::unique_ptr<RowWriter> make_csv_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<CsvWriter>(options, out);
}

}  // namespace qad::tool
