/*
 * Feeds a COPY through a FIFO at the test's own pace: fed() gets its descriptor from
 * opened_for_writing(), which polls through waited_for() until a reader exists, then writes the
 * text and closes its end.
 */
#include "held_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace tarnel::tui::testing {

std::string rows_that_compress_little(uint64_t& next, uint64_t count) {
  std::string text;
  for (const uint64_t end = next + count; next < end; ++next) {
    // An odd multiplier, wrapping at 64 bits, spreads consecutive row numbers over the 16 hex
    // digits and never repeats one. Each line is 17 bytes.
    text += fmt::format("{:016x}\n", next * 0x9E3779B97F4A7C15ull);
  }
  return text;
}

bool waited_for(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int opened_for_writing(const std::string& path) {
  int fd = -1;
  // A non-blocking open for writing fails while the FIFO has no reader, which lets the poll give
  // up in time. The flag is cleared afterwards, so that a write larger than the pipe's buffer
  // waits for the reader.
  if (!waited_for([&] { return (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; })) return -1;
  ::fcntl(fd, F_SETFL, 0);
  return fd;
}

bool fed(const std::string& path, const std::string& text) {
  const int fd = opened_for_writing(path);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return whole;
}

}  // namespace tarnel::tui::testing
