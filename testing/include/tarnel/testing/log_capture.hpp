#pragma once
// The last log lines written while a capture lives, at its level and above,
// without any prefix; the previous default logger is back once it stops.
//
// spdlog's free functions log through a raw pointer to the default logger, so
// a runtime thread still inside a log call (a reader's metrics reported as it
// is dropped after the query returned) may hold the capturing logger after the
// swap back. Capturing loggers are therefore retired, never freed.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::testing {

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level, size_t kept = 16)
      : lines_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kept)), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", lines_);
    logger->set_level(level);
    logger->set_pattern("%v");
    retire(logger);
    spdlog::set_default_logger(std::move(logger));
  }
  ~LogCapture() { stop(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Puts the previous logger back; later lines are not captured.
  void stop() {
    if (previous_) spdlog::set_default_logger(std::exchange(previous_, nullptr));
  }

  std::vector<std::string> lines() const { return lines_->last_formatted(); }
  bool logged(const std::string& line) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line + "\n") != all.end();
  }

 private:
  static void retire(std::shared_ptr<spdlog::logger> logger) {
    static std::mutex guard;
    static auto* retired = new std::vector<std::shared_ptr<spdlog::logger>>();
    const std::lock_guard lock(guard);
    retired->push_back(std::move(logger));
  }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> lines_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace tarnel::testing
