/*
 * Brings the chunks of a stream into canonical form one pull at a time through `mapped_stream`;
 * sequence ids and input errors pass through unchanged.
 */
#include "tarnel/layout/strategy/canonicalizing_stream.hpp"

#include <tarnel/array/executor/execute.hpp>

#include "tarnel/layout/strategy/mapped_stream.hpp"

namespace tarnel {

SequentialArrayStreamPtr canonicalizing_stream(SequentialArrayStreamPtr input, TarnelSession session) {
  return mapped_stream(std::move(input), std::move(session),
                       [](ArrayRef chunk, ExecutionCtx& ctx) { return execute_until_canonical(std::move(chunk), ctx); });
}

}  // namespace tarnel
