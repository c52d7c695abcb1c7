// Cells as SQLite is given them: NULL, an integer, a real or a text. The
// rows of a batch lie one after the other, their texts in one buffer, so
// that SQLite's thread reads what a reader thread wrote front to back.
#ifndef QAD_SQLITE_CELLS_H
#define QAD_SQLITE_CELLS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qad::sqlite {

enum class CellKind : uint8_t { Null, Integer, Real, Text };

// Sixteen bytes: a row of a few cells is one cache line.
struct Cell {
  CellKind kind = CellKind::Null;
  // Text: its bytes in the rows' texts; a value of a file, whose offsets are 32 bits.
  uint32_t text_length = 0;
  union {  // as kind says
    int64_t integer = 0;
    double real;
    uint64_t text_start;
  };
};

class CellRows {
 public:
  // No rows, each of width cells from now on; the memory is kept for reuse.
  void clear(size_t width) {
    width_ = width;
    count_ = 0;
    cells_.clear();
    texts_.clear();
  }
  // A row of NULL cells at the end.
  Cell* add_row() {
    ++count_;
    cells_.resize(count_ * width_);
    return cells_.data() + (count_ - 1) * width_;
  }
  // The cell becomes the text, which is copied.
  void set_text(Cell& cell, std::string_view text) {
    cell.kind = CellKind::Text;
    cell.text_start = texts_.size();
    cell.text_length = static_cast<uint32_t>(text.size());
    texts_.append(text);
  }

  size_t count() const { return count_; }
  size_t width() const { return width_; }
  const Cell* row(size_t index) const { return cells_.data() + index * width_; }
  std::string_view text(const Cell& cell) const {
    return std::string_view(texts_).substr(cell.text_start, cell.text_length);
  }

 private:
  size_t width_ = 0;
  size_t count_ = 0;
  std::vector<Cell> cells_;
  std::string texts_;
};

}  // namespace qad::sqlite

#endif  // QAD_SQLITE_CELLS_H
