// A set of block positions kept as runs of evenly spaced positions, so that a
// file of many equal tiny blocks costs one run rather than four bytes a block.
#ifndef QAD_HOST_BLOCK_POSITIONS_H
#define QAD_HOST_BLOCK_POSITIONS_H

#include <cstddef>
#include <cstdint>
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

  // Positions come in chain order (rising); one out of order still counts,
  // at the cost of a slower contains.
  void push_back(uint32_t pos);
  bool contains(uint32_t pos) const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // In the order pushed.
  const std::vector<Run>& runs() const { return runs_; }
  bool operator==(const BlockPositions&) const = default;

 private:
  std::vector<Run> runs_;
  size_t size_ = 0;
  bool rising_ = true;
};

}  // namespace qad::host

#endif  // QAD_HOST_BLOCK_POSITIONS_H
