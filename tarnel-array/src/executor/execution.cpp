/*
 * Builds an execution context from a session, taking the kernel snapshot and the iteration limit
 * once, at construction.
 */
#include "tarnel/array/executor/execution.hpp"

#include "tarnel/array/executor/iteration_limit.hpp"
#include "tarnel/array/executor/settings.hpp"

namespace tarnel {
namespace {

uint64_t iteration_limit(const TarnelSession& session) {
  if (session.get_opt<ProcessIterationLimit>()) return process_max_iterations();
  return executor_settings(session).max_iterations;
}

}  // namespace

// The later initializers read session_ because the parameter has been moved from, so session_ must
// stay declared before kernels_ and max_iterations_.
ExecutionCtx::ExecutionCtx(TarnelSession session)
    : session_(std::move(session)),
      kernels_(session_.get_or_insert_default<KernelSession>()->kernels.execute_parent_snapshot()),
      max_iterations_(iteration_limit(session_)) {}

}  // namespace tarnel
