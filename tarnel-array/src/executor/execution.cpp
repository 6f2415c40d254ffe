#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

ExecutionCtx::ExecutionCtx(TarnelSession session) : session_(std::move(session)) {}

}  // namespace tarnel
