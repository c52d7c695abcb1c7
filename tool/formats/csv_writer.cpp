// CSV by RFC 4180: a field holding the delimiter, a quote, CR or LF is
// quoted, with quotes doubled. Lines end with LF, or CRLF for --excel.
#include <array>
#include <cstdint>
#include <cstring>

#include "row_writer.h"
#include "stream_end.h"

namespace qad::tool {
namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr int kByteValues = 256;
constexpr uint64_t kEachByteOne = 0x0101010101010101ULL;
constexpr uint64_t kEachByteHigh = 0x8080808080808080ULL;

// Non-zero when some byte of word is zero; exact as a yes or no.
constexpr uint64_t zero_byte_in(uint64_t word) {
  return (word - kEachByteOne) & ~word & kEachByteHigh;
}

// The word with byte c in each of its bytes.
constexpr uint64_t repeated(char c) { return kEachByteOne * static_cast<unsigned char>(c); }

class CsvWriter : public RowWriter, public FragmentWriter {
 public:
  CsvWriter(const WriterOptions& options, std::ostream& out)
      : out_(out), options_(options), line_end_(options.excel ? "\r\n" : "\n") {
    for (const char c : {options.delimiter, '"', '\r', '\n'})
      needs_quotes_[static_cast<unsigned char>(c)] = true;
  }



  void begin(const std::vector<OutColumn>& columns) override {
    if (options_.excel) out_ << kUtf8Bom;
    if (!options_.header) return;
    std::vector<OutValue> names;
    for (const OutColumn& column : columns) names.emplace_back(column.header);
    row(names);
  }

  // The line is built in a string kept from row to row and written at once:
  // one stream call per row rather than one per field and quote.
  void row(const std::vector<OutValue>& values) override {
    line_.clear();
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) line_ += options_.delimiter;
      put_field(values[i] ? *values[i] : options_.null_text);
    }
    line_ += line_end_;
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  }

  void end() override { flush_or_fail(out_); }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<CsvWriter>(options_, out);
  }

  void put_fragment(std::string_view text, uint64_t) override {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

 private:
  // Eight bytes at a time, then the rest one by one.
  bool must_quote(const std::string& text) const {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (uint64_t word; end - p >= static_cast<long>(sizeof word); p += sizeof word) {
      std::memcpy(&word, p, sizeof word);
      if (zero_byte_in(word ^ delimiters_) | zero_byte_in(word ^ repeated('"')) |
          zero_byte_in(word ^ repeated('\r')) | zero_byte_in(word ^ repeated('\n')))
        return true;
    }
    for (; p < end; ++p)
      if (needs_quotes_[static_cast<unsigned char>(*p)]) return true;
    return false;
  }

  void put_field(const std::string& text) {
    if (!must_quote(text)) {
      line_ += text;
      return;
    }
    line_ += '"';
    for (const char c : text) {
      if (c == '"') line_ += '"';
      line_ += c;
    }
    line_ += '"';
  }

  std::ostream& out_;
  std::string line_;
  WriterOptions options_;
  const char* line_end_;
  std::array<bool, kByteValues> needs_quotes_{};
  uint64_t delimiters_ = repeated(options_.delimiter);
};

}  // namespace

std::unique_ptr<RowWriter> make_csv_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<CsvWriter>(options, out);
}

}  // namespace qad::tool
