#pragma once
// The environment variables `tn` reads, read once at start-up by one parser
// and handed down as options: the libraries never read the environment.
// A bad value is an error that names the variable.

#include <cstddef>
#include <functional>
#include <optional>

#include <tarnel/array/executor/settings.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/layout/layout_settings.hpp>

namespace tarnel::tui {

struct ProgramEnvironment {
  // TARNEL_WORKER_THREADS: the runtime's worker threads, which also bound
  // how many chunks the writer compresses at once.
  std::optional<std::size_t> worker_threads;
  // TARNEL_MAX_ITERATIONS and TARNEL_EXPERIMENTAL_PATCHED_ARRAY.
  ExecutorSettings executor;
  // TARNEL_MAX_LAYOUT_DEPTH, TARNEL_MAX_LAYOUT_TABLES and FLAT_LAYOUT_INLINE_ARRAY_NODE.
  LayoutSettings layout;
};

// The value of a variable, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

TarnelResult<ProgramEnvironment> read_program_environment(const EnvironmentLookup& lookup);
// From the process's environment.
TarnelResult<ProgramEnvironment> read_program_environment();

}  // namespace tarnel::tui
