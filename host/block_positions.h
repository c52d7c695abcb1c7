// A set of block positions kept as runs of evenly spaced positions, each run
// written in a few bytes (its distance from the run before, and its step and
// count when it holds more than one), so that a file of many equal tiny
// blocks costs one run, and one of tiny blocks of any lengths a byte or two
// a block rather than four.
#ifndef QAD_HOST_BLOCK_POSITIONS_H
#define QAD_HOST_BLOCK_POSITIONS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qad::host {

class BlockPositions {
 public:
  // first, first + step, ..., first + step * (count - 1); step is 0 for one.
  struct Run {
    uint32_t first = 0;
    uint32_t step = 0;
    uint32_t count = 0;
    uint64_t last() const { return uint64_t{first} + uint64_t{step} * (count - 1); }
    bool operator==(const Run&) const = default;
  };

  // Goes through the positions in the order pushed.
  class Cursor {
   public:
    explicit Cursor(const BlockPositions& positions) : positions_(&positions) {}
    // The next position, false after the last.
    bool next(uint32_t& pos);

   private:
    const BlockPositions* positions_;
    size_t at_ = 0;        // in the bytes of the closed runs
    uint64_t before_ = 0;  // last position of the run before
    Run run_;
    uint32_t taken_ = 0;  // of run_
    bool open_taken_ = false;
  };

  BlockPositions() = default;
  BlockPositions(std::initializer_list<uint32_t> positions);

  // Positions come in chain order (rising); one out of order still counts,
  // at the cost of a slower contains.
  void push_back(uint32_t pos);
  bool contains(uint32_t pos) const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // In the order pushed.
  std::vector<Run> runs() const;
  std::vector<uint32_t> positions() const;
  // Gives back what the runs' storage holds beyond them.
  void shrink_to_fit();
  bool operator==(const BlockPositions&) const = default;

 private:
  // Every so many closed runs, where one starts, so that contains decodes a
  // few runs only.
  struct Mark {
    uint32_t first;
    size_t at;
    uint64_t before;
  };

  void close_run();

  std::vector<uint8_t> bytes_;  // the closed runs
  std::vector<Mark> marks_;
  size_t closed_ = 0;         // runs in bytes_
  uint64_t last_closed_ = 0;  // the last position of the last closed run
  Run open_;                  // the run positions are being added to
  size_t size_ = 0;
  bool rising_ = true;
};

// Where a position of a file lies in a view that shows `head` bytes of its
// own first and leaves out the gap_size bytes of the file from gap_from on:
// a reader of the view takes the file's positions without a copy of them.
struct PositionShift {
  uint64_t head = 0;
  uint64_t gap_from = 0;
  uint64_t gap_size = 0;

  uint64_t operator()(uint64_t pos) const {
    return head + (pos >= gap_from + gap_size ? pos - gap_size : pos);
  }
};

}  // namespace qad::host

#endif  // QAD_HOST_BLOCK_POSITIONS_H
