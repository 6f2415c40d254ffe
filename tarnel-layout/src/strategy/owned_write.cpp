/*
 * Runs a strategy's write inside a coroutine that shares ownership of the strategy: taken by
 * value, the reference lives in the coroutine's frame, so a spawned write can outlast the caller's
 * own reference.
 */
#include "tarnel/layout/strategy/owned_write.hpp"

namespace tarnel {

asio::awaitable<TarnelResult<LayoutRef>> write_stream_owned(LayoutStrategyRef strategy, ArrayContext ctx,
                                                            SegmentSinkRef sink, SequentialArrayStreamPtr stream,
                                                            SequenceId eof, TarnelSession session) {
  auto awaited = co_await strategy->write_stream(std::move(ctx), std::move(sink), std::move(stream), std::move(eof),
                                                 std::move(session));
  co_return awaited;
}

}  // namespace tarnel
