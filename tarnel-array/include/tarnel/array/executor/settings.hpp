#pragma once
// `ExecutorSettings`: the executor's limits and switches, a session variable.
// Libraries never read them from the environment; the program does, once at
// start-up, and puts them into its session.

#include <cstdint>
#include <string_view>

#include "tarnel/session/session.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

struct ExecutorSettings {
  static constexpr std::string_view type_path = "tarnel_array::executor::ExecutorSettings";
  static constexpr uint64_t kDefaultMaxIterations = 4194304;

  // The most iterations one `execute_until` call (and one accumulation) may take.
  uint64_t max_iterations = kDefaultMaxIterations;
  // Readers and writers meet the patched encoding only when this is set.
  bool experimental_patched_array = false;

  void fmt_debug(DebugWriter& w) const;
};

// The session's settings, or the defaults when it has none.
ExecutorSettings executor_settings(const TarnelSession& session);

bool use_experimental_patched_array(const TarnelSession& session);

}  // namespace tarnel
