#pragma once
// Aggregates over chunked arrays: every chunk goes through an accumulator of
// its own, so each chunk's cached statistics and kernels answer for it and
// the chunks are never concatenated.

namespace tarnel {

struct AggregateFnSession;

// Registers "ChunkedArrayAggregate" for ("tarnel.chunked", every function).
void register_chunked_aggregate_kernels(const AggregateFnSession& session);

}  // namespace tarnel
