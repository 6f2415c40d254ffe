#pragma once
// A stream whose chunks each pass through one function, ids unchanged. A
// chunk the function fails on is replaced by its error (its id is released)
// and the stream goes on.

#include <functional>

#include <tarnel/array/executor/execution.hpp>

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

using ChunkMap = std::function<TarnelResult<ArrayRef>(ArrayRef chunk, ExecutionCtx& ctx)>;

SequentialArrayStreamPtr mapped_stream(SequentialArrayStreamPtr input, TarnelSession session, ChunkMap map);

}  // namespace tarnel
