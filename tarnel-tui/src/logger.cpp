#include "tarnel/tui/logger.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>

namespace tarnel::tui {

bool init_logger() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return false;
  auto logger = std::make_shared<spdlog::logger>("tn", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->set_level(spdlog::level::off);
  spdlog::set_default_logger(logger);
  spdlog::cfg::load_env_levels();
  return true;
}

}  // namespace tarnel::tui
