#include "tarnel/array/executor/execution.hpp"

#include "tarnel/array/executor/settings.hpp"

namespace tarnel {

ExecutionCtx::ExecutionCtx(TarnelSession session)
    : session_(std::move(session)),
      kernels_(session_.get_or_insert_default<KernelSession>()->kernels.execute_parent_snapshot()),
      max_iterations_(executor_settings(session_).max_iterations) {}

}  // namespace tarnel
