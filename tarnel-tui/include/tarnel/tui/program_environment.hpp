#pragma once
// The environment variables `tn` reads as a command starts (help, version
// and a command-line error need none), read once by one parser and handed
// down as options. A bad value is an error that names the
// variable. The limits of execution and of layout verification are read by
// the libraries instead, on first use (executor/settings.hpp, layout/serde.hpp).

#include <cstddef>
#include <functional>
#include <optional>

#include <tarnel/array/executor/settings.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/layout/layout_settings.hpp>
#include <tarnel/sql/database_settings.hpp>

namespace tarnel::tui {

struct ProgramEnvironment {
  // TARNEL_WORKER_THREADS: the runtime's worker threads, which also bound
  // how many chunks the writer compresses at once.
  std::optional<std::size_t> worker_threads;
  // TARNEL_EXPERIMENTAL_PATCHED_ARRAY.
  ExecutorSettings executor;
  // FLAT_LAYOUT_INLINE_ARRAY_NODE.
  LayoutSettings layout;
  // TMPDIR, the folder of each database's spill files.
  sql::DatabaseSettings database;
};

// The value of a variable, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

TarnelResult<ProgramEnvironment> read_program_environment(const EnvironmentLookup& lookup);
// From the process's environment.
TarnelResult<ProgramEnvironment> read_program_environment();

}  // namespace tarnel::tui
