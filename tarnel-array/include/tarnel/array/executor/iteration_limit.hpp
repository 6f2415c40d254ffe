#pragma once
// The process's iteration limit, TARNEL_MAX_ITERATIONS, for a program whose
// executions should take it instead of the session's `ExecutorSettings`.

#include <cstdint>
#include <string_view>

#include "tarnel/utils/debug.hpp"

namespace tarnel {

// A session variable: execution contexts of a session that holds it take
// `process_max_iterations()`.
struct ProcessIterationLimit {
  static constexpr std::string_view type_path = "tarnel_array::executor::ProcessIterationLimit";
  void fmt_debug(DebugWriter& w) const { w.record("ProcessIterationLimit").finish(); }
};

// TARNEL_MAX_ITERATIONS, read on the first call, else the default 4194304. A
// value that is not valid UTF-8 or not an unsigned decimal stops the program
// there, naming the variable: a bad limit shows when the first execution
// asks for it, not when the program starts.
uint64_t process_max_iterations();

}  // namespace tarnel
