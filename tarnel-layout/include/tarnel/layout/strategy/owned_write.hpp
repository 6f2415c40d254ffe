#pragma once
// A strategy's write as one owned operation, to spawn as a task: it holds the
// shared strategy and every argument of `write_stream` until the write is
// done, so whoever spawns it may let go of the strategy at once. Nothing runs
// before the operation is first awaited; the arguments reach `write_stream`
// unchanged and its result is the operation's result.

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

asio::awaitable<TarnelResult<LayoutRef>> write_stream_owned(LayoutStrategyRef strategy, ArrayContext ctx,
                                                            SegmentSinkRef sink, SequentialArrayStreamPtr stream,
                                                            SequenceId eof, TarnelSession session);

}  // namespace tarnel
