// A Markdown (pipe) table that renders each value as the text it is: every
// character Markdown gives a meaning to is escaped with a backslash (so no
// raw HTML, link, emphasis or code span can start, and "|" stays inside its
// cell), a control character is a character reference, line breaks become
// <br>, and the separator row carries each column's alignment.
#include <string_view>

#include "flush_or_fail.h"
#include "row_writer.h"

namespace qad::tool {
namespace {

constexpr std::string_view kEscaped = "\\`*_[]<>&|~!$#";
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_reference(std::string& out, unsigned char c) {
  out += "&#x";
  if (c >= 0x10) out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xF];
  out += ';';
}

std::string cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CRLF is one line end
    if (c == '\n' || c == '\r') {
      out += "<br>";
    } else if (c == '\t') {
      out += ' ';
    } else if (byte < kFirstPrintable || byte == kDelete) {
      append_reference(out, byte);
    } else {
      if (kEscaped.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out;
}

const char* separator(host::Align align) {
  switch (align) {
    case host::Align::Right: return " ---: |";
    case host::Align::Center: return " :---: |";
    case host::Align::Left: break;
  }
  return " --- |";
}

class MarkdownWriter : public RowWriter {
 public:
  MarkdownWriter(const WriterOptions& options, std::ostream& out) : out_(out), options_(options) {}

  void begin(const std::vector<OutColumn>& columns) override {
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
      const OutValue& value = i < values.size() ? values[i] : std::nullopt;
      out_ << ' ' << cell(value ? *value : options_.null_text) << " |";
    }
    out_ << '\n';
  }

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
