// Output text gathered from row to row and written in pieces of about 64 KiB:
// one stream call per piece rather than one per character, field or row.
#ifndef QAD_TOOL_PENDING_TEXT_H
#define QAD_TOOL_PENDING_TEXT_H

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace qad::tool {

class PendingText {
 public:
  explicit PendingText(std::ostream& out) : out_(out) {}

  // Where the rows' text is appended.
  std::string& text() { return text_; }
  // After each row: writes the text once it makes a piece.
  void row_done() {
    if (text_.size() >= kPieceSize) write();
  }
  void write() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }
  // Writes what is held, then more that was formatted elsewhere.
  void write(std::string_view more) {
    write();
    out_.write(more.data(), static_cast<std::streamsize>(more.size()));
  }

 private:
  static constexpr size_t kPieceSize = 64 * 1024;
  std::ostream& out_;
  std::string text_;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_PENDING_TEXT_H
