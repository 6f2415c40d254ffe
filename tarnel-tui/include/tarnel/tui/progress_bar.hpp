#pragma once
// A progress bar on standard error, drawn only when standard error is a
// terminal, redrawn at most 20 times a second. Safe to advance from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace tarnel::tui {

class ProgressBar {
 public:
  explicit ProgressBar(uint64_t length);
  ~ProgressBar();

  void inc();
  // Draws the final state and moves to the next line.
  void finish();

  uint64_t position() const { return position_.load(std::memory_order_relaxed); }
  uint64_t length() const { return length_; }

 private:
  void draw(bool force);
  void render(std::chrono::steady_clock::time_point now);  // with the draw lock held

  const uint64_t length_;
  const bool enabled_;
  std::atomic<uint64_t> position_{0};
  std::mutex draw_mutex_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool finished_ = false;
};

}  // namespace tarnel::tui
