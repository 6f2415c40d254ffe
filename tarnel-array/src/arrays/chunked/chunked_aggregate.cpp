#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"

namespace tarnel {

namespace {

// The partial of the whole array: one accumulator fed chunk after chunk. An
// empty chunk holds no row, yet some would still be read (a constant's value).
TarnelResult<std::optional<Scalar>> chunked_aggregate(const AggregateFnRef& aggregate_fn, const ArrayRef& array,
                                                      ExecutionCtx& ctx) {
  const std::optional<ChunkedArray> chunked = ChunkedArray::from_array(array);
  if (!chunked) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(AccumulatorRef accumulator, aggregate_fn.accumulator(array.dtype()));
  for (const ArrayRef& chunk : chunked->chunks()) {
    if (!chunk.is_empty()) TN_TRY(accumulator->accumulate(chunk, ctx));
  }
  TN_ASSIGN_OR_RETURN(Scalar partial, accumulator->flush());
  return std::optional<Scalar>(std::move(partial));
}

constinit const AggregateKernel kChunkedArrayAggregate{"ChunkedArrayAggregate", &chunked_aggregate};

}  // namespace

void register_chunked_aggregate(const EncodingTables& tables) {
  tables.aggregate(Chunked::id(), std::nullopt, kChunkedArrayAggregate);
}

}  // namespace tarnel
