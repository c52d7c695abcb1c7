#include "block_positions.h"

#include <algorithm>

namespace qad::host {
namespace {

bool holds(const BlockPositions::Run& run, uint32_t pos) {
  if (pos < run.first) return false;
  const uint32_t distance = pos - run.first;
  if (run.step == 0) return distance == 0;
  return distance % run.step == 0 && distance / run.step < run.count;
}

}  // namespace

void BlockPositions::push_back(uint32_t pos) {
  ++size_;
  if (!runs_.empty()) {
    Run& run = runs_.back();
    if (pos <= run.last()) {
      rising_ = false;
    } else if (run.count == 1) {
      run.step = pos - run.first;
      run.count = 2;
      return;
    } else if (run.last() + run.step == pos) {
      ++run.count;
      return;
    }
  }
  runs_.push_back({pos, 0, 1});
}

bool BlockPositions::contains(uint32_t pos) const {
  if (!rising_)
    return std::any_of(runs_.begin(), runs_.end(),
                       [pos](const Run& run) { return holds(run, pos); });
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), pos,
                                      [](uint32_t at, const Run& run) { return at < run.first; });
  return after != runs_.begin() && holds(*std::prev(after), pos);
}

}  // namespace qad::host
