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
constexpr size_t kWriteSize = 64 * 1024;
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

  // Lines gather in a buffer kept from row to row, written in pieces of
  // about kWriteSize: one stream call per piece rather than per field or row.
  void row(const std::vector<OutValue>& values) override {
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) pending_ += options_.delimiter;
      put_field(values[i] ? *values[i] : options_.null_text);
    }
    pending_ += line_end_;
    if (pending_.size() >= kWriteSize) write_pending();
  }

  void end() override {
    write_pending();
    flush_or_fail(out_);
  }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<CsvWriter>(options_, out);
  }

  void put_fragment(std::string_view text, uint64_t) override {
    write_pending();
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
      pending_ += text;
      return;
    }
    // Quoted, each quote doubled: the text goes out in pieces ending at a quote.
    pending_ += '"';
    const std::string_view rest(text);
    size_t from = 0;
    for (size_t quote; (quote = rest.find('"', from)) != std::string_view::npos; from = quote + 1)
      pending_.append(rest.substr(from, quote + 1 - from)) += '"';
    pending_.append(rest.substr(from)) += '"';
  }

  void write_pending() {
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
  }

  std::ostream& out_;
  std::string pending_;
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
