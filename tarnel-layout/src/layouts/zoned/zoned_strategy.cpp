/*
 * Writes an array stream as a data layout plus a zone map, a struct array with one row of
 * statistics per chunk. write_stream sets up one builder column per usable aggregate, then passes
 * the chunks to the data child through ZoneStatsStream, which fills those columns as chunks are
 * delivered. Only when the data child has returned are the columns finished, written by the zones
 * child and joined with the data. The stream and write_stream share one ZoneMapBuilder, guarded by
 * its mutex.
 */
#include "tarnel/layout/layouts/zoned/zoned_strategy.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include <tarnel/array/aggregate_fn/fns/bounded.hpp>
#include <tarnel/array/aggregate_fn/fns/counts.hpp>
#include <tarnel/array/aggregate_fn/fns/min_max.hpp>
#include <tarnel/array/aggregate_fn/fns/sum.hpp>
#include <tarnel/array/aggregate_fn/typed.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/stats/stat_column_accumulator.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/utils/parallelism.hpp>

#include "tarnel/layout/layouts/zoned/zoned_layout.hpp"
#include "tarnel/layout/strategy/hand_over.hpp"
#include "tarnel/layout/strategy/ordered_task_stream.hpp"

namespace tarnel {

// A chunk with the partial results of its zone's statistics (outside the
// anonymous namespace: the runtime's templates hold it).
struct ZoneStats {
  SequencedChunk chunk;
  // One scalar per zone-map column, matched to ZoneMapBuilder::columns by index and already cast
  // to that column's type.
  std::vector<Scalar> partials;
};

namespace {

constexpr uint64_t kBoundedStatBytes = 64;

struct ZoneMapColumn {
  DType dtype;
  AggregateFnRef aggregate;
  std::unique_ptr<ArrayBuilder> builder;
};

// The mutex guards both other fields. Columns must keep their order while chunks are flowing,
// because partials are matched to them by position.
struct ZoneMapBuilder {
  std::mutex mutex;
  std::vector<ZoneMapColumn> columns;
  uint64_t zone_count = 0;
};

// Makes a fresh accumulator for each function, so a zone's result depends on its own chunk alone
// and zones can be computed in parallel. fns and dtypes must have the same length; the first
// failure discards the partials gathered so far.
TarnelResult<std::vector<Scalar>> compute_zone_stats(const ArrayRef& chunk, const std::vector<AggregateFnRef>& fns,
                                                     const std::vector<DType>& dtypes, ExecutionCtx& ctx) {
  std::vector<Scalar> partials;
  partials.reserve(fns.size());
  for (size_t i = 0; i < fns.size(); ++i) {
    TN_ASSIGN_OR_RETURN(AccumulatorRef accumulator, fns[i].accumulator(chunk.dtype()));
    TN_TRY(accumulator->accumulate(chunk, ctx));
    TN_ASSIGN_OR_RETURN(Scalar partial, accumulator->partial_scalar());
    TN_ASSIGN_OR_RETURN(Scalar cast, partial.cast(dtypes[i]));
    partials.push_back(std::move(cast));
  }
  return partials;
}

// Hands the input's chunks on unchanged and in order, appending one zone-map
// row per chunk. The statistics are computed by bounded tasks on the
// runtime's workers, a unit of zones per task (those of one zone take
// microseconds, less than handing them to a worker and waking it would);
// the rows are appended, and the zone lengths checked, in chunk order.
class ZoneStatsStream final : public SequentialArrayStream {
 public:
  ZoneStatsStream(SequentialArrayStreamPtr input, std::shared_ptr<ZoneMapBuilder> builder, uint64_t zone_len,
                  size_t concurrency, TarnelSession session) {
    std::vector<AggregateFnRef> fns;
    std::vector<DType> dtypes;
    {
      // Copies the functions and types once, so the tasks need not take the lock to read them.
      std::lock_guard lock(builder->mutex);
      for (const ZoneMapColumn& column : builder->columns) {
        fns.push_back(column.aggregate);
        dtypes.push_back(column.dtype);
      }
    }
    auto state = std::make_shared<DeliveryState>();
    state->builder = std::move(builder);
    state->zone_len = zone_len;
    OrderedChunkWork<ZoneStats> work{
        [fns = std::move(fns), dtypes = std::move(dtypes), session](SequencedChunk chunk) -> TarnelResult<ZoneStats> {
          // Each call has its own execution context, so tasks running at the same time do not
          // share one.
          ExecutionCtx ctx(session);
          TN_ASSIGN_OR_RETURN(std::vector<Scalar> partials, compute_zone_stats(chunk.chunk, fns, dtypes, ctx));
          return ZoneStats{std::move(chunk), std::move(partials)};
        },
        [state](ZoneStats stats) -> TarnelResult<SequencedChunk> {
          // The append has to come before the chunk is moved out, because it reads the chunk's
          // length.
          TN_TRY(state->append(stats));
          return std::move(stats.chunk);
        }};
    const RuntimeHandle handle = runtime_handle(session);
    // The last argument is capped by the concurrency: with 16 hand-over chunks and a concurrency
    // of 8, 8 is passed.
    stats_ = ordered_task_stream<ZoneStats>(std::move(input), handle, concurrency, std::move(work),
                                            std::min<size_t>(hand_over_chunks(session), concurrency));
  }

  const DType& dtype() const override { return stats_->dtype(); }
  SizeHint size_hint() const override { return stats_->size_hint(); }
  // After the end, next_item answers without waiting, so an ended stream counts as ready.
  bool item_ready() override { return ended_ || stats_->item_ready(); }

 protected:
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
    if (ended_) co_return std::nullopt;
    auto item = co_await stats_->next();
    if (!item || !item->ok()) ended_ = true;  // an error ends what is taken from the input
    co_return item;
  }

 private:
  // What the in-order step needs; shared with the stream's delivery.
  struct DeliveryState {
    std::shared_ptr<ZoneMapBuilder> builder;
    uint64_t zone_len = 0;
    std::optional<uint64_t> previous_len;

    TarnelResult<void> append(const ZoneStats& stats) {
      // Zone i is taken to start at row i * zone_len: only the last chunk may be shorter.
      const uint64_t len = stats.chunk.chunk.len();
      // A short chunk cannot be refused on arrival, as it may be the last, so it is caught when
      // another follows. With a zone_len of 8192, lengths 8192, 8192, 100 pass, but any chunk
      // after the 100 fails. A chunk longer than zone_len fails at once.
      if ((previous_len && *previous_len != zone_len) || len > zone_len) {
        return TarnelError::other(
            fmt::format("Zoned writer received a chunk of {} rows where every chunk but the last must hold {} rows",
                        previous_len && *previous_len != zone_len ? *previous_len : len, zone_len));
      }
      previous_len = len;
      std::lock_guard lock(builder->mutex);
      // Checked before the first append, so a mismatch leaves the columns untouched.
      if (stats.partials.size() != builder->columns.size())
        return TarnelError::other("aggregate partial count must match zone stats builder count");
      for (size_t i = 0; i < stats.partials.size(); ++i)
        TN_TRY(builder->columns[i].builder->append_scalar(stats.partials[i]));
      // Raised only after every column has taken its value, which keeps the count equal to each
      // column's length.
      builder->zone_count++;
      return ok();
    }
  };

  SequentialArrayStreamPtr stats_;
  bool ended_ = false;
};

}  // namespace

size_t default_zone_concurrency() { return processor_count(); }

// The sum is added only where sum_dtype yields a type. The two counts are added for every type,
// since write_stream drops aggregates that have no partial type for the column.
std::vector<AggregateFnRef> default_zone_aggregates(const DType& dtype) {
  std::vector<AggregateFnRef> fns;
  if (dtype.is_utf8() || dtype.is_binary()) {
    fns.push_back(make_aggregate_fn<BoundedMaxAggregate>(BoundedMaxOptions{kBoundedStatBytes}));
    fns.push_back(make_aggregate_fn<BoundedMinAggregate>(BoundedMinOptions{kBoundedStatBytes}));
  } else {
    fns.push_back(make_aggregate_fn<MaxAggregate>(NumericalAggregateOpts{true}));
    fns.push_back(make_aggregate_fn<MinAggregate>(NumericalAggregateOpts{true}));
  }
  if (sum_dtype(dtype)) fns.push_back(make_aggregate_fn<SumAggregate>(NumericalAggregateOpts{true}));
  fns.push_back(make_aggregate_fn<NanCountAggregate>());
  fns.push_back(make_aggregate_fn<NullCountAggregate>());
  return fns;
}

asio::awaitable<TarnelResult<LayoutRef>> ZonedStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                     SequentialArrayStreamPtr stream, SequenceId eof,
                                                                     TarnelSession session) const {
  // Keeps the strategy and its members alive across suspensions; the strategy must therefore be
  // owned by a shared_ptr.
  auto self = std::static_pointer_cast<const ZonedStrategy>(shared_from_this());
  const DType dtype = stream->dtype();
  auto builder = std::make_shared<ZoneMapBuilder>();
  // A list that is given but empty leaves no columns, and the data layout is then returned alone.
  std::vector<AggregateFnRef> fns = options_.aggregates ? *options_.aggregates : default_zone_aggregates(dtype);
  for (AggregateFnRef& fn : fns) {
    std::optional<DType> partial = aggregate_partial_dtype(fn, dtype);
    if (!partial) continue;
    // Nullable, so that a zone without a value for an aggregate can still have its row.
    DType column_dtype = partial->as_nullable();
    auto column_builder = builder_with_capacity(column_dtype, kStatRowsReserved);
    builder->columns.push_back({std::move(column_dtype), std::move(fn), std::move(column_builder)});
  }

  // eof is advanced first for the data, then for the zone map, and finally handed over itself, so
  // the order of these calls fixes the order of the sequence ids.
  SequenceId data_eof = SequenceId::descend(eof.advance());
  // The zones' statistics are computed beside the writing of the data they describe.
  SequentialArrayStreamPtr stats_stream =
      std::make_unique<ZoneStatsStream>(std::move(stream), builder, options_.zone_len, options_.concurrency, session);
  TN_CO_ASSIGN_OR_RETURN(LayoutRef data, co_await self->data_->write_stream(ctx, sink, std::move(stats_stream),
                                                                           std::move(data_eof), session));

  ExecutionCtx exec(session);
  std::vector<std::string> names;
  std::vector<ArrayRef> arrays;
  std::vector<AggregateFnRef> kept;
  uint64_t zone_count = 0;
  {
    // Nothing in this block suspends, so the mutex is released on the thread that locked it.
    std::lock_guard lock(builder->mutex);
    zone_count = builder->zone_count;
    // Makes the field order independent of the order in which aggregates were listed. Sorting is
    // possible only now that no more partials will be appended by index.
    std::stable_sort(builder->columns.begin(), builder->columns.end(), [](const ZoneMapColumn& a, const ZoneMapColumn& b) {
      return aggregate_field_name(a.aggregate) < aggregate_field_name(b.aggregate);
    });
    for (ZoneMapColumn& column : builder->columns) {
      ArrayRef array = column.builder->finish();
      TN_CO_ASSIGN_OR_RETURN(bool all_null, array.all_invalid(exec));
      // An all-null column tells a reader nothing. Its aggregate is left out of kept too, so
      // names, arrays and kept stay parallel.
      if (all_null) continue;
      names.push_back(aggregate_field_name(column.aggregate));
      arrays.push_back(std::move(array));
      kept.push_back(column.aggregate);
    }
  }
  if (kept.empty()) co_return data;

  std::vector<FieldName> field_names(names.begin(), names.end());
  // The unchecked constructor relies on each array having zone_count rows, which append ensures by
  // adding one value per column for each chunk.
  TN_CO_ASSIGN_OR_RETURN(ArrayRef zone_map, StructArray::new_unchecked(FieldNames(std::move(field_names)), std::move(arrays),
                                                                      zone_count, Validity::non_nullable()));
  SequenceId zones_id = SequenceId::descend(eof.advance());
  auto zones_stream = single_chunk_stream(std::move(zones_id), std::move(zone_map));
  TN_CO_ASSIGN_OR_RETURN(LayoutRef zones,
                         co_await self->zones_->write_stream(ctx, sink, std::move(zones_stream), std::move(eof), session));
  // The zone length lets a row be mapped to its zone: with 8192, row 20000 falls in zone 2.
  TN_CO_ASSIGN_OR_RETURN(auto layout, ZonedLayout::try_new(std::move(data), std::move(zones), options_.zone_len,
                                                           std::move(kept)));
  co_return LayoutRef(std::move(layout));
}

}  // namespace tarnel
