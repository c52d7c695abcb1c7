/*
 * Positions are gathered into an open run that grows while the spacing holds. When a position
 * breaks the spacing, the run is encoded onto the end of a byte stream and a new one starts. Each
 * encoded run is relative to the last position of the run before, so readers decode forwards and
 * carry that position along. Lookups enter the stream at marks while positions have only risen,
 * and otherwise scan it from the start. The open run is never in the stream, so every reader
 * handles it separately.
 */
#include "block_positions.h"

#include <algorithm>

namespace qad::host {
namespace {

// Closed runs between two marks.
constexpr size_t kRunsPerMark = 256;
// A varint carries seven bits a byte; the eighth says that more follow.
constexpr uint8_t kMoreBytes = 0x80;
constexpr unsigned kVarintBits = 7;

bool holds(const BlockPositions::Run& run, uint32_t pos) {
  if (pos < run.first) return false;
  const uint32_t distance = pos - run.first;
  // A single position has step 0, which must not reach the modulo below.
  if (run.step == 0) return distance == 0;
  return distance % run.step == 0 && distance / run.step < run.count;
}

// Low seven bits go first: 300 becomes 0xAC, 0x02.
void put_varint(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= kMoreBytes) {
    out.push_back(static_cast<uint8_t>(value | kMoreBytes));
    value >>= kVarintBits;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// Needs at on the first byte of a varint and leaves it just past the last one.
uint64_t take_varint(const std::vector<uint8_t>& in, size_t& at) {
  uint64_t value = 0;
  for (unsigned shift = 0;; shift += kVarintBits) {
    const uint8_t byte = in[at++];
    value |= static_cast<uint64_t>(byte & ~kMoreBytes) << shift;
    if ((byte & kMoreBytes) == 0) return value;
  }
}

// A run is written as its first position's distance from the last of the
// run before (signed, as positions out of order go back), its low bit
// saying whether a step and a count follow.
void put_run(std::vector<uint8_t>& out, const BlockPositions::Run& run, uint64_t before) {
  const int64_t distance = int64_t{run.first} - static_cast<int64_t>(before);
  // Signs alternate so that short steps back stay small too: 5 becomes 10, -3 becomes 5.
  const uint64_t zigzag =
      distance < 0 ? (uint64_t(-(distance + 1)) << 1) | 1 : uint64_t(distance) << 1;
  const bool several = run.count > 1;
  put_varint(out, zigzag << 1 | (several ? 1 : 0));
  if (!several) return;
  put_varint(out, run.step);
  put_varint(out, run.count);
}

// Decodes correctly only if before is the value put_run was given, the last position of the
// preceding run.
BlockPositions::Run take_run(const std::vector<uint8_t>& in, size_t& at, uint64_t before) {
  const uint64_t token = take_varint(in, at);
  const uint64_t zigzag = token >> 1;
  const int64_t distance = (zigzag & 1) != 0 ? -static_cast<int64_t>(zigzag >> 1) - 1
                                             : static_cast<int64_t>(zigzag >> 1);
  BlockPositions::Run run{static_cast<uint32_t>(static_cast<int64_t>(before) + distance), 0, 1};
  if ((token & 1) != 0) {
    run.step = static_cast<uint32_t>(take_varint(in, at));
    run.count = static_cast<uint32_t>(take_varint(in, at));
  }
  return run;
}

}  // namespace

BlockPositions::BlockPositions(std::initializer_list<uint32_t> positions) {
  for (const uint32_t pos : positions) push_back(pos);
}

std::vector<uint32_t> BlockPositions::positions() const {
  std::vector<uint32_t> all;
  all.reserve(size_);
  Cursor cursor(*this);
  for (uint32_t pos = 0; cursor.next(pos);) all.push_back(pos);
  return all;
}

void BlockPositions::shrink_to_fit() {
  bytes_.shrink_to_fit();
  marks_.shrink_to_fit();
}

void BlockPositions::close_run() {
  // The mark must be taken before put_run, while the byte count and last_closed_ still describe
  // the point where this run starts.
  if (closed_ % kRunsPerMark == 0) marks_.push_back({open_.first, bytes_.size(), last_closed_});
  put_run(bytes_, open_, last_closed_);
  last_closed_ = open_.last();
  ++closed_;
}

// Pushing 10, 20, 30, 35 closes the run {10, step 10, count 3} as the bytes 41, 10, 3 and leaves
// 35 open.
void BlockPositions::push_back(uint32_t pos) {
  ++size_;
  if (open_.count > 0) {
    if (pos <= open_.last()) {
      // Repeats count as out of order too. The flag is never set again, since marks can be binary
      // searched only while their first positions rise.
      rising_ = false;
    } else if (open_.count == 1) {
      open_.step = pos - open_.first;
      open_.count = 2;
      return;
    } else if (open_.last() + open_.step == pos) {
      ++open_.count;
      return;
    }
    close_run();
  }
  open_ = {pos, 0, 1};
}

bool BlockPositions::contains(uint32_t pos) const {
  if (open_.count > 0 && holds(open_, pos)) return true;
  size_t at = 0;
  uint64_t before = 0;
  size_t end = bytes_.size();
  if (rising_) {
    // The last mark at or before pos; the runs of the next mark start past it.
    const auto after =
        std::upper_bound(marks_.begin(), marks_.end(), pos,
                         [](uint32_t p, const Mark& mark) { return p < mark.first; });
    // Every closed run starts after pos, or there are none.
    if (after == marks_.begin()) return false;
    at = std::prev(after)->at;
    before = std::prev(after)->before;
    if (after != marks_.end()) end = after->at;
  }
  while (at < end) {
    const Run run = take_run(bytes_, at, before);
    if (holds(run, pos)) return true;
    before = run.last();
  }
  return false;
}

std::vector<BlockPositions::Run> BlockPositions::runs() const {
  std::vector<Run> runs;
  size_t at = 0;
  uint64_t before = 0;
  while (at < bytes_.size()) {
    runs.push_back(take_run(bytes_, at, before));
    before = runs.back().last();
  }
  if (open_.count > 0) runs.push_back(open_);
  return runs;
}

bool BlockPositions::Cursor::next(uint32_t& pos) {
  const BlockPositions& p = *positions_;
  // Both are 0 in a new cursor, so the first call loads a run.
  if (taken_ == run_.count) {
    if (at_ < p.bytes_.size()) {
      run_ = take_run(p.bytes_, at_, before_);
      before_ = run_.last();
    } else if (!open_taken_ && p.open_.count > 0) {
      run_ = p.open_;
      open_taken_ = true;
    } else {
      return false;
    }
    taken_ = 0;
  }
  pos = static_cast<uint32_t>(run_.first + uint64_t{run_.step} * taken_++);
  return true;
}

}  // namespace qad::host
