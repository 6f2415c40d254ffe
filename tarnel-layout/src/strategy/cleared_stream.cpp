/*
 * Runs `clear_null_slots` on the chunks of a stream as they are pulled, through `mapped_stream`;
 * sequence ids and input errors pass through unchanged.
 */
#include "tarnel/layout/strategy/cleared_stream.hpp"

#include <tarnel/array/canonical/null_slots.hpp>

#include "tarnel/layout/strategy/mapped_stream.hpp"

namespace tarnel {

SequentialArrayStreamPtr cleared_stream(SequentialArrayStreamPtr input, TarnelSession session) {
  return mapped_stream(std::move(input), std::move(session),
                       [](ArrayRef chunk, ExecutionCtx& ctx) { return clear_null_slots(std::move(chunk), ctx); });
}

}  // namespace tarnel
