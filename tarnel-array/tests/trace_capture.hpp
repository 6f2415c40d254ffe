#pragma once
// Trace events captured while a test body runs: the default logger is
// swapped for one that keeps the last lines, and put back afterwards.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::test {

class TraceCapture {
 public:
  TraceCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8)), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("trace", sink_);
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("%v");
    spdlog::set_default_logger(std::move(logger));
  }
  ~TraceCapture() { stop(); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Puts the previous logger back; later events are not captured.
  void stop() {
    if (previous_) spdlog::set_default_logger(std::exchange(previous_, nullptr));
  }

  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  bool logged(const std::string& line) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line + "\n") != all.end();
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace tarnel::test
