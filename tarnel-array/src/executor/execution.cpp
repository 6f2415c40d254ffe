#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

ExecutionCtx::ExecutionCtx(TarnelSession session)
    : session_(std::move(session)),
      kernels_(session_.get_or_insert_default<KernelSession>()->kernels.execute_parent_snapshot()) {}

}  // namespace tarnel
