#pragma once
// The end of a producer task's channel is not yet the producer's end: a
// producer whose work threw ends its channel as one that finished does.
// `join_ended_producer` awaits the producer itself once its channel has
// ended, so that what it threw goes on in the consumer (a failed allocation
// as if the consumer's own had failed, as joining any task has it) rather
// than passing for the end of its items.

#include <optional>
#include <utility>

#include "tarnel/io/runtime.hpp"

namespace tarnel {

// Takes the producer out of `producer` (none: nothing to await) and joins it.
inline asio::awaitable<void> join_ended_producer(std::optional<Task<void>>& producer) {
  if (!producer) co_return;
  Task<void> ended = std::move(*producer);
  producer.reset();
  co_await ended.join();
}

}  // namespace tarnel
