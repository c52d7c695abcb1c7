// Tab-separated values: one line per record, never quoted; a tab, newline,
// carriage return or backslash inside a value is written as \t, \n, \r, \\.
#include "row_writer.h"
#include "stream_end.h"

namespace qad::tool {
namespace {

// Holds no state between rows beyond the stream and its options, so a second writer on another
// stream formats rows identically.
class TsvWriter : public RowWriter, public FragmentWriter {
 public:
  TsvWriter(const WriterOptions& options, std::ostream& out) : out_(out), options_(options) {}

  void begin(const std::vector<OutColumn>& columns) override {
    if (!options_.header) return;
    std::vector<OutValue> names;
    for (const OutColumn& column : columns) names.emplace_back(column.header);
    // The header passes through row(), so names are escaped like values.
    row(names);
  }

  void row(const std::vector<OutValue>& values) override {
    for (size_t i = 0; i < values.size(); ++i) {
      // The tab goes before each field except the first, leaving none at the line's end.
      if (i) out_ << '\t';
      put_field(values[i] ? *values[i] : options_.null_text);
    }
    out_ << '\n';
  }

  void end() override { flush_or_fail(out_); }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<TsvWriter>(options_, out);
  }

  // Copies the bytes unchanged: escaping formatted text again would double its backslashes and
  // turn its tabs into \t.
  void put_fragment(std::string_view text, uint64_t) override {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

 private:
  void put_field(const std::string& text) {
    for (const char c : text) {
      switch (c) {
        case '\t': out_ << "\\t"; break;
        case '\n': out_ << "\\n"; break;
        case '\r': out_ << "\\r"; break;
        // Doubling keeps a stored backslash followed by n distinct from a line break: they come
        // out as \\n and \n.
        case '\\': out_ << "\\\\"; break;
        default: out_ << c; break;
      }
    }
  }

  // Not owned: the stream must outlive the writer.
  std::ostream& out_;
  WriterOptions options_;
};

}  // namespace

std::unique_ptr<RowWriter> make_tsv_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<TsvWriter>(options, out);
}

}  // namespace qad::tool
