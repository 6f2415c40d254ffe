// The executor's settings, a session variable the program fills at start-up.
#include "tarnel/array/executor/settings.hpp"

namespace tarnel {

void ExecutorSettings::fmt_debug(DebugWriter& w) const {
  w.record("ExecutorSettings")
      .field("max_iterations", max_iterations)
      .field("experimental_patched_array", experimental_patched_array)
      .finish();
}

ExecutorSettings executor_settings(const TarnelSession& session) {
  if (auto guard = session.get_opt<ExecutorSettings>()) return **guard;
  return ExecutorSettings{};
}

bool use_experimental_patched_array(const TarnelSession& session) {
  return executor_settings(session).experimental_patched_array;
}

}  // namespace tarnel
