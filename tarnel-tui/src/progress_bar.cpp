/*
 * Counts steps and shows them as a bar on standard error, redrawn in place. Counting needs no
 * lock, while the throttle, the finished flag and the drawing itself sit behind one mutex. Output
 * that is not a terminal gets nothing.
 */
#include "tarnel/tui/progress_bar.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace tarnel::tui {
namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);
constexpr int kBarWidth = 40;
}  // namespace

ProgressBar::ProgressBar(uint64_t length)
    : length_(length), enabled_(::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {
  draw(true);
}

ProgressBar::~ProgressBar() = default;

void ProgressBar::inc() {
  position_.fetch_add(1, std::memory_order_relaxed);
  draw(false);
}

void ProgressBar::finish() {
  std::lock_guard lock(draw_mutex_);
  if (finished_) return;
  finished_ = true;
  if (!enabled_) return;
  // Renders directly: `draw` would return at once now that `finished_` is set.
  render(std::chrono::steady_clock::now());
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void ProgressBar::draw(bool force) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  // A thread that finds another one drawing skips its draw instead of waiting; its step is already
  // counted and shows in the next render.
  std::unique_lock lock(draw_mutex_, std::try_to_lock);
  if (!lock.owns_lock() || finished_) return;
  if (!force && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  render(now);
}

void ProgressBar::render(std::chrono::steady_clock::time_point now) {
  const uint64_t position = position_.load(std::memory_order_relaxed);
  // Row groups that are not multiples of the batch size can take the
  // position past the length: the bar is then full.
  const double fraction = length_ == 0 ? 1.0 : std::min(1.0, static_cast<double>(position) / length_);
  // Rounds down: 99 of 100 gives 39.6, so 39 marks, and the last mark waits for the full length.
  const int filled = static_cast<int>(fraction * kBarWidth);
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
  std::string line = fmt::format("\r[{:02}:{:02}:{:02}] [{}{}] {}/{}", elapsed / 3600, elapsed / 60 % 60, elapsed % 60,
                                 std::string(filled, '#'), std::string(kBarWidth - filled, '-'), position, length_);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace tarnel::tui
