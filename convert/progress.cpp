/*
 * Draws a bar, a percentage and a count on one stderr line and redraws it in place. Calls to
 * advance() add to an atomic count, and one thread at a time goes on to draw; finish(), which the
 * destructor also calls, erases the line under the same mutex.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace qad::tool {
namespace {

using Clock = std::chrono::steady_clock;
// Runs shorter than this show no progress at all.
constexpr auto kShowAfter = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
constexpr int kPercent = 100;

}  // namespace

Progress::Progress(std::string unit, uint64_t total)
    : unit_(std::move(unit)),
      total_(total),
      enabled_(isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      last_draw_(start_) {}

Progress::~Progress() { finish(); }

void Progress::advance(uint64_t count) {
  if (!enabled_) return;  // the count serves the line drawn alone
  const uint64_t done = done_ += count;
  const auto now = Clock::now();
  if (now - start_ < kShowAfter || now - last_draw_ < kRedrawEvery) return;
  // A thread that finds the mutex taken goes on with its work; its count is already in done_, so a
  // later draw includes it.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return;
  last_draw_ = now;
  draw(done);
}

void Progress::draw(uint64_t done) {
  // Read once, since add_total() may raise it meanwhile. For 45 of 180, filled is 45 * 30 / 180 =
  // 7 and percent is 25; a total of 0 gives an empty bar and 0%.
  const uint64_t total = total_;
  const uint64_t shown = total && done > total ? total : done;
  const int filled = total ? static_cast<int>(shown * kBarWidth / total) : 0;
  const int percent = total ? static_cast<int>(shown * kPercent / total) : 0;
  const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                          std::string(static_cast<size_t>(kBarWidth - filled), ' ');
  std::fprintf(stderr, "\r[%s] %3d%% %llu/%llu %s", bar.c_str(), percent,
               static_cast<unsigned long long>(shown), static_cast<unsigned long long>(total),
               unit_.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::finish() {
  std::lock_guard lock(mutex_);
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace qad::tool
