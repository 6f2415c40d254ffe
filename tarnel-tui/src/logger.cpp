#include "tarnel/tui/logger.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>

#include "terminal_output.hpp"

namespace tarnel::tui {
namespace {

// Records quote names and errors read from files: they reach standard
// error as every other text of the program does.
class TerminalStderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    print_to_stderr(std::string_view(formatted.data(), formatted.size()));
  }
  void flush_() override { std::fflush(stderr); }
};

}  // namespace

bool init_logger() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return false;
  auto logger = std::make_shared<spdlog::logger>("tn", std::make_shared<TerminalStderrSink>());
  logger->set_level(spdlog::level::off);
  spdlog::set_default_logger(logger);
  spdlog::cfg::load_env_levels();
  return true;
}

}  // namespace tarnel::tui
