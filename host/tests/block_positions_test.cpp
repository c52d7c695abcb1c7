// BlockPositions against a plain set of the same positions.
#include "block_positions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qad::host {
namespace {

using PositionRun = BlockPositions::Run;

// Each case is pushed in order, then compared as runs, as the flat list, by size and by emptiness;
// contains is checked against a std::set at each position from two below the lowest to two above
// the highest.
TEST(BlockPositions, HoldsExactlyThePositionsPushedInFewRuns) {
  struct Case {
    std::string name;
    std::vector<uint32_t> pushed;
    // First position, step, count. A position that the current step does not reach opens a run:
    // after 10, 14, 18 the next would be 22, so 21 starts {21, 3, 2}. A run of one position has
    // step 0.
    std::vector<PositionRun> runs;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one", {7}, {{7, 0, 1}}},
      {"evenly spaced", {10, 14, 18, 22}, {{10, 4, 4}}},
      {"a new step starts a new run",
       {10, 14, 18, 21, 24, 100},
       {{10, 4, 3}, {21, 3, 2}, {100, 0, 1}}},
      {"steps of one byte", {5, 6, 7, 8}, {{5, 1, 4}}},
      {"the last position a chain names",
       {UINT32_MAX - 8, UINT32_MAX - 4, UINT32_MAX},
       {{UINT32_MAX - 8, 4, 3}}},
      {"out of order", {40, 44, 48, 12, 16, 41}, {{40, 4, 3}, {12, 4, 2}, {41, 0, 1}}},
  };
  for (const Case& c : cases) {
    BlockPositions positions;
    for (const uint32_t pos : c.pushed) positions.push_back(pos);
    EXPECT_EQ(positions.runs(), c.runs) << c.name;
    EXPECT_EQ(positions.positions(), c.pushed) << c.name;
    EXPECT_EQ(positions.size(), c.pushed.size()) << c.name;
    EXPECT_EQ(positions.empty(), c.pushed.empty()) << c.name;
    const std::set<uint32_t> pushed(c.pushed.begin(), c.pushed.end());
    if (pushed.empty()) continue;
    const uint64_t from = *pushed.begin() > 2 ? *pushed.begin() - 2 : 0;
    // The bounds and the counter are 64 bits wide: UINT32_MAX + 2 would wrap in 32 bits, and a
    // 32-bit counter could never pass a bound of UINT32_MAX.
    const uint64_t to = std::min<uint64_t>(uint64_t{*pushed.rbegin()} + 2, UINT32_MAX);
    for (uint64_t pos = from; pos <= to; ++pos)
      EXPECT_EQ(positions.contains(static_cast<uint32_t>(pos)),
                pushed.count(static_cast<uint32_t>(pos)) == 1)
          << c.name << " at " << pos;
    if (from > 0) {
      EXPECT_FALSE(positions.contains(0)) << c.name;
    }
  }
}

// Many runs of one position each, with distances of one byte to several
// gigabytes, rising and then going back: contains and the cursor find
// every position past the marks the runs are looked up by.
TEST(BlockPositions, ManyShortRunsOfAnyDistanceAreHeldExactly) {
  for (const bool rising : {true, false}) {
    std::vector<uint32_t> pushed;
    uint64_t pos = 3;
    for (uint32_t i = 0; i < 1000; ++i) {
      pushed.push_back(static_cast<uint32_t>(pos));
      // Mostly steps of 1 to 300, but every hundredth may reach 40,000,000: i = 99 gives
      // 37,614,120. Ten of those still keep the sum within 32 bits.
      pos += 1 + (uint64_t{i} * i * 7919) % (i % 100 == 99 ? 40'000'000 : 300);
    }
    // 17 falls in the gap between the second position, 4, and the third, 124, so it is a new
    // position and a step back.
    if (!rising) pushed.push_back(17);
    BlockPositions positions;
    for (const uint32_t p : pushed) positions.push_back(p);
    EXPECT_EQ(positions.positions(), pushed);
    const std::set<uint32_t> held(pushed.begin(), pushed.end());
    for (const uint32_t p : pushed)
      for (const uint32_t near : {p - 1, p, p + 1})
        EXPECT_EQ(positions.contains(near), held.count(near) == 1) << near << " rising " << rising;
  }
}

}  // namespace
}  // namespace qad::host
