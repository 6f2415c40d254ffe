#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/aggregate_fn/fns/uncompressed_size.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/executor/execute.hpp"

#include "chunked_internal.hpp"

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

// Rows assembled over chunks (struct fields, list elements) take what the one
// array they form takes: summed chunk by chunk, each child's validity and
// boolean bits would be rounded up per chunk, and the size would follow from
// where a producer cut the rows.
TarnelResult<std::optional<Scalar>> chunked_uncompressed_size(const AggregateFnRef& aggregate_fn,
                                                              const ArrayRef& array, ExecutionCtx& ctx) {
  if (!chunked_detail::assembled_over_chunks(array.dtype())) return chunked_aggregate(aggregate_fn, array, ctx);
  TN_ASSIGN_OR_RETURN(ArrayRef assembled, execute_until_canonical(array, ctx));
  TN_ASSIGN_OR_RETURN(AccumulatorRef accumulator, aggregate_fn.accumulator(array.dtype()));
  TN_TRY(accumulator->accumulate(assembled, ctx));
  TN_ASSIGN_OR_RETURN(Scalar partial, accumulator->flush());
  return std::optional<Scalar>(std::move(partial));
}

constinit const AggregateKernel kChunkedUncompressedSize{"ChunkedUncompressedSize", &chunked_uncompressed_size};

}  // namespace

void register_chunked_aggregate(const EncodingTables& tables) {
  tables.aggregate(Chunked::id(), std::nullopt, kChunkedArrayAggregate);
  tables.aggregate(Chunked::id(), UncompressedSizeInBytes::id(), kChunkedUncompressedSize);
}

}  // namespace tarnel
