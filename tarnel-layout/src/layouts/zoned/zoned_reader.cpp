// The reader of a zoned layout. Filters and projections go to the data child
// unchanged; pruning first tests the filter against the zone map: the filter
// is rewritten once into a predicate over zone statistics that holds only for
// zones where no row can match, evaluated once over the whole zone map, and
// every pruning request then clears the rows of the ruled-out zones before
// any data segment is read. A predicate with dynamic comparisons is
// evaluated again when their values change. Filtering tests the zone map the
// other way too: in zones where no row can fail the filter (failing_rows.hpp)
// every row passes, and the data child evaluates it only in the others.

#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include <tarnel/array/aggregate_fn/fns/counts.hpp>
#include <tarnel/array/aggregate_fn/stat_aggregates.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/expr/transform.hpp>
#include <tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/scalar_fn/fns/row_count/row_count.hpp>
#include <tarnel/array/scalar_fn/fns/stat/stat_fn.hpp>
#include <tarnel/array/stats/rewrite/stats_session.hpp>
#include <tarnel/array/validity/mask_execute.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/array/session/compact_forms.hpp>
#include <tarnel/utils/trace.hpp>

#include "tarnel/layout/layouts/zoned/failing_rows.hpp"
#include "tarnel/layout/layouts/zoned/zone_stats.hpp"
#include "tarnel/layout/layouts/zoned/zoned_layout.hpp"
#include "tarnel/layout/lazy_children.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kReaderTarget = "tarnel_layout::layouts::zoned::reader";
constexpr std::string_view kPruningTarget = "tarnel_layout::layouts::zoned::pruning";

// A trace event; `make_fields` runs only for a receiver that wants it.
template <class MakeFields>
void trace_event(std::string_view target, MakeFields&& make_fields) {
  trace::event(target, trace::Level::Trace, std::forward<MakeFields>(make_fields));
}

void trace_reader(std::string message) {
  trace_event(kReaderTarget, [&] { return trace::Fields{{"message", std::move(message)}}; });
}

double selected_fraction(const Mask& mask) {
  if (mask.all_true()) return 1;
  if (mask.all_false()) return 0;
  return mask.values()->density();
}

// The rows of every zone: `zone_len` each, the last one the rest; as runs
// (at most two, whatever the number of zones) when the session offers them.
TarnelResult<ArrayRef> zone_row_counts(const TarnelSession& session, uint64_t zone_count, uint64_t zone_len,
                                       uint64_t row_count) {
  std::vector<uint64_t> ends;
  std::vector<uint64_t> rows;
  if (zone_count > 0) {
    const uint64_t last = row_count - zone_len * (zone_count - 1);
    if (zone_count > 1 && last != zone_len) {
      ends.push_back(zone_count - 1);
      rows.push_back(zone_len);
    }
    ends.push_back(zone_count);
    rows.push_back(last);
  }
  return u64_runs(session, ends, rows, zone_count);
}

// The statistics table of all zones and what its columns mean.
struct ZoneMap {
  ArrayRef table;
  ZoneStatColumns columns;
  DType dtype;  // of the column
  uint64_t zone_len;
  uint64_t row_count;

  // Whether a statistic's input cannot hold a NaN: its type over the column
  // is not a float. An input that does not type over the column is left to
  // the binding, which makes its statistics unknown.
  bool nan_free_input(const Expression& input) const {
    if (is_root(input)) return !dtype.is_float();
    TarnelResult<DType> input_dtype = input.return_dtype(dtype);
    return input_dtype.ok() && !input_dtype->is_float();
  }

  // True for the zones where the predicate holds: those that can be skipped.
  TarnelResult<Mask> prune(const Expression& predicate, const TarnelSession& session) const {
    TN_ASSIGN_OR_RETURN(Transformed simplified, predicate.transform([&](Expression node) -> TarnelResult<Transformed> {
      const auto* options = node.scalar_fn().options_if<StatFn>();
      if (options == nullptr || !nan_free_input(node.child(0))) return Transformed::no(std::move(node));
      const Id id = options->aggregate_fn.id();
      if (id == NanCountAggregate::id()) return Transformed::yes(lit(Scalar::primitive<uint64_t>(0, Nullability::NonNullable)));
      if (id == AllNanAggregate::id()) return Transformed::yes(lit(Scalar::boolean(false, Nullability::NonNullable)));
      if (id == AllNonNanAggregate::id()) return Transformed::yes(lit(Scalar::boolean(true, Nullability::NonNullable)));
      return Transformed::no(std::move(node));
    }));
    TN_ASSIGN_OR_RETURN(Transformed bound, simplified.expr.transform([&](Expression node) {
      return rewrite_stat_node(columns, dtype, std::move(node));
    }));
    TN_ASSIGN_OR_RETURN(Expression optimized, bound.expr.optimize(table.dtype()));
    TN_ASSIGN_OR_RETURN(ArrayRef evaluated, optimized.evaluate(table));
    if (contains_row_count(evaluated)) {
      TN_ASSIGN_OR_RETURN(ArrayRef row_counts, zone_row_counts(session, table.len(), zone_len, row_count));
      TN_ASSIGN_OR_RETURN(evaluated, substitute_row_count(std::move(evaluated), std::move(row_counts)));
    }
    ExecutionCtx ctx(session);
    return execute_mask_nullable(std::move(evaluated), ctx);
  }
};

// The rows of `rows` in zones the skip mask keeps, zones [first, ...) being
// those the request touches. Kept as runs of whole zones: a selective filter
// over millions of rows then costs a few runs, not a bit per row.
Mask zone_rows_mask(const Mask& skip, uint64_t first, uint64_t zone_len, RowRange rows) {
  if (skip.all_false()) return Mask::new_true(rows.len());
  if (skip.all_true()) return Mask::new_false(rows.len());
  const BitBuffer& skipped = skip.values()->bit_buffer();
  std::vector<MaskSlice> kept;
  uint64_t at = rows.start;
  for (uint64_t zone = first; at < rows.end; ++zone) {
    const uint64_t zone_end = std::min(rows.end, (zone + 1) * zone_len);
    if (zone >= skipped.len() || !skipped.value(zone)) {
      const MaskSlice run{at - rows.start, zone_end - rows.start};
      if (!kept.empty() && kept.back().second == run.first) {
        kept.back().second = run.second;
      } else {
        kept.push_back(run);
      }
    }
    at = zone_end;
  }
  return Mask::from_slices(rows.len(), std::move(kept));
}

// The rows of `input` in the zones that `skip` does not rule out.
Mask kept_by_zones(const Mask& skip, Mask input, RowRange rows, uint64_t zone_len, const std::string& name,
                   const Expression& expression) {
  if (trace::level_enabled(trace::Level::Trace)) {
    trace_reader(fmt::format("Invoking stats pruning evaluation {}: {}", name, expression.to_string()));
  }
  const double in = selected_fraction(input);
  Mask kept = std::move(input) & zone_rows_mask(skip, rows.start / zone_len, zone_len, rows);
  if (trace::level_enabled(trace::Level::Trace)) {
    trace_reader(fmt::format("Stats evaluation approx {} - {} (mask = {}) => {}", name, expression.to_string(), in,
                             selected_fraction(kept)));
  }
  return kept;
}

// The data child hears only of the rows the zones keep, once the zone mask
// is known: a chunked child then sets up no reader for the chunks the zones
// rule out, and its answer, a part of what it was asked about, is the answer.
asio::awaitable<TarnelResult<Mask>> prune_rows(SharedFuture<Mask> zone_mask, Mask input, LayoutReaderRef data,
                                               Expression expression, RowRange rows, uint64_t zone_len,
                                               std::string name) {
  TN_CO_ASSIGN_OR_RETURN(Mask skip, co_await zone_mask.get());
  Mask kept = kept_by_zones(skip, std::move(input), rows, zone_len, name, expression);
  if (kept.true_count() == 0) co_return kept;
  TN_CO_ASSIGN_OR_RETURN(MaskFuture data_pruning, data->evaluate_pruning(rows, expression, std::move(kept)));
  auto awaited = co_await data_pruning.get();
  co_return awaited;
}

// `input` filtered by `expression`, whose every row passes in the zones
// `passing` marks: the data child evaluates it only in the others.
asio::awaitable<TarnelResult<Mask>> filter_rows(SharedFuture<Mask> passing, MaskFuture input,
                                                LayoutReaderRef data, Expression expression, RowRange rows,
                                                uint64_t zone_len) {
  TN_CO_ASSIGN_OR_RETURN(Mask pass, co_await passing.get());
  const Mask left = zone_rows_mask(pass, rows.start / zone_len, zone_len, rows);
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await input.get());
  if (left.true_count() == 0) co_return mask;
  Mask passed = mask & ~left;
  TN_CO_ASSIGN_OR_RETURN(MaskFuture filtered,
                         data->evaluate_filter(rows, expression, MaskFuture::ready(std::move(mask) & left)));
  TN_CO_ASSIGN_OR_RETURN(Mask kept, co_await filtered.get());
  co_return std::move(kept) | passed;
}

asio::awaitable<TarnelResult<std::shared_ptr<const ZoneMap>>> load_zone_map(ArrayFuture table_future, ZoneMap parts) {
  TN_CO_ASSIGN_OR_RETURN(ArrayRef table, co_await std::move(table_future));
  parts.table = std::move(table);
  co_return std::make_shared<const ZoneMap>(std::move(parts));
}

// `derived_from`: the expression of a first evaluation; none for one again
// after a dynamic value changed.
asio::awaitable<TarnelResult<Mask>> zone_mask_of(SharedFuture<std::shared_ptr<const ZoneMap>> zone_map,
                                                 Expression predicate, std::optional<Expression> derived_from,
                                                 TarnelSession session) {
  TN_CO_ASSIGN_OR_RETURN(std::shared_ptr<const ZoneMap> map, co_await zone_map.get());
  auto mask = map->prune(predicate, session);
  if (!mask.ok()) {
    std::string context = fmt::format("While evaluating pruning predicate {}", predicate.to_string());
    if (derived_from) context += fmt::format(" (derived from {})", derived_from->to_string());
    co_return std::move(mask).take_error().with_context(std::move(context));
  }
  if (mask->len() != map->table.len()) co_return TarnelError::other("Zone mask length mismatch");
  co_return std::move(mask).value();
}

class ZonedReader final : public LayoutReader {
 public:
  ZonedReader(Ref<const ZonedLayout> layout, ReaderArgs args)
      : layout_(std::move(layout)),
        name_(args.name),
        session_(args.session),
        fns_(aggregate_fns(layout_->schema())),
        zone_count_(layout_->zone_count()),
        row_count_(layout_->row_count()),
        children_(layout_->children_container(), {layout_->dtype(), layout_->stats_table_dtype()},
                  {args.name, args.name + ".zones"}, std::move(args.segment_source), args.session,
                  std::move(args.reader_map)) {}

  const std::string& name() const override { return name_; }
  const DType& dtype() const override { return layout_->dtype(); }
  uint64_t row_count() const override { return row_count_; }

  TarnelResult<void> collect_splits(std::span<const FieldMask> field_masks, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    TN_ASSIGN_OR_RETURN(LayoutReaderRef data, children_.get(0));
    return data->collect_splits(field_masks, range, splits);
  }

  TarnelResult<MaskFuture> evaluate_pruning(RowRange rows, const Expression& expression,
                                                  Mask mask) const override {
    if (trace::level_enabled(trace::Level::Trace)) {
      trace_reader(fmt::format("Stats pruning evaluation: {} - {}", name_, expression.to_string()));
    }
    TN_ASSIGN_OR_RETURN(LayoutReaderRef data, children_.get(0));
    if (layout_->zone_len() == 0) {
      trace_reader("Stats pruning evaluation: skipping zoned pruning for legacy zero-length zones");
      return data->evaluate_pruning(rows, expression, mask);
    }
    if (rows.start >= rows.end) return data->evaluate_pruning(rows, expression, mask);
    TN_ASSIGN_OR_RETURN(std::optional<SharedFuture<Mask>> zone_mask, evaluation_of(expression));
    if (!zone_mask) {
      if (trace::level_enabled(trace::Level::Trace)) {
        trace_reader(fmt::format("Stats pruning evaluation: not prune-able {}", expression.to_string()));
      }
      return data->evaluate_pruning(rows, expression, mask);
    }
    // Once the zone mask is known, a request costs one step per zone and
    // no task; the data child hears only of the rows the zones keep, so the
    // zones a selective scan skips cost next to nothing.
    if (auto skip = zone_mask->poll(); skip && skip->ok()) {
      Mask kept = kept_by_zones(**skip, std::move(mask), rows, layout_->zone_len(), name_, expression);
      if (kept.true_count() == 0) return MaskFuture::ready(std::move(kept));
      return data->evaluate_pruning(rows, expression, std::move(kept));
    }
    const uint64_t len = mask.len();
    return MaskFuture::lazy(session_, len, prune_rows(std::move(*zone_mask), std::move(mask), std::move(data),
                                                             expression, rows, layout_->zone_len(), name_));
  }

  TarnelResult<MaskFuture> evaluate_filter(RowRange rows, const Expression& expression,
                                                 MaskFuture mask) const override {
    TN_ASSIGN_OR_RETURN(LayoutReaderRef data, children_.get(0));
    if (layout_->zone_len() == 0 || rows.start >= rows.end) return data->evaluate_filter(rows, expression, mask);
    TN_ASSIGN_OR_RETURN(std::optional<SharedFuture<Mask>> passing, passing_zones(expression));
    if (!passing) return data->evaluate_filter(rows, expression, std::move(mask));
    if (auto pass = passing->poll(); pass && pass->ok()) {
      const uint64_t left =
          zone_rows_mask(**pass, rows.start / layout_->zone_len(), layout_->zone_len(), rows).true_count();
      if (left == 0) return mask;  // every row passes
      if (left == rows.len()) return data->evaluate_filter(rows, expression, std::move(mask));
    }
    const uint64_t len = rows.len();
    return MaskFuture::lazy(session_, len, filter_rows(std::move(*passing), std::move(mask), std::move(data),
                                                              expression, rows, layout_->zone_len()));
  }

  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression& expression,
                                                MaskFuture mask) const override {
    TN_ASSIGN_OR_RETURN(LayoutReaderRef data, children_.get(0));
    return data->evaluate_projection(rows, expression, std::move(mask));
  }

 private:
  // One expression's pruning: its predicate over the zone map and the zone
  // mask that predicate gave when its dynamic values were those of `version`.
  struct ZoneEvaluation {
    std::optional<Expression> predicate;  // none when the expression cannot be pruned
    std::shared_ptr<DynamicExprUpdates> updates;  // null without dynamic comparisons
    uint64_t version = 0;
    std::optional<SharedFuture<Mask>> mask;
    // A recomputation for a newer version, kept apart until it has succeeded:
    // one that fails (or is cancelled) leaves `mask` and `version` as they
    // were, so the next request tries again.
    std::optional<std::pair<uint64_t, SharedFuture<Mask>>> pending;
  };

  // The shared zone mask of an expression; none when it cannot be pruned.
  // An expression with dynamic comparisons (a top-N bound, say) is evaluated
  // again over the zone map whenever one of their values has changed.
  TarnelResult<std::optional<SharedFuture<Mask>>> evaluation_of(const Expression& expression) const {
    std::shared_ptr<DynamicExprUpdates> updates;
    {
      std::lock_guard lock(mutex_);
      auto it = evaluations_.find(expression);
      if (it == evaluations_.end()) {
        ZoneEvaluation entry;
        auto predicate = falsify_with_stats(expression, layout_->dtype(), session_);
        trace_rewrite(expression, predicate);
        if (predicate.ok() && predicate->has_value()) {
          entry.predicate = std::move(**predicate);
          entry.updates = DynamicExprUpdates::new_(*entry.predicate);
          TN_ASSIGN_OR_RETURN(entry.mask, zone_mask(*entry.predicate, expression));
        }
        return evaluations_.emplace(expression, std::move(entry)).first->second.mask;
      }
      if (!it->second.updates) return it->second.mask;
      updates = it->second.updates;
    }
    // The values are read outside our lock: their sources take locks of their own.
    const uint64_t version = updates->version();
    std::lock_guard lock(mutex_);
    ZoneEvaluation& entry = evaluations_.at(expression);
    if (entry.pending) {
      if (const std::optional<TarnelResult<Mask>> done = entry.pending->second.poll()) {
        if (done->ok()) {
          entry.version = entry.pending->first;
          entry.mask = std::move(entry.pending->second);
        }
        entry.pending.reset();
      }
    }
    if (version <= entry.version) return entry.mask;
    if (entry.pending && entry.pending->first >= version) return entry.pending->second;
    trace_event(kPruningTarget, [&] {
      return trace::Fields{{"message", "recomputing pruning mask"},
                           {"version", version},
                           {"predicate", entry.predicate->to_string()}};
    });
    TN_ASSIGN_OR_RETURN(SharedFuture<Mask> recomputed, zone_mask(*entry.predicate, std::nullopt));
    entry.pending.emplace(version, recomputed);
    return std::optional<SharedFuture<Mask>>(std::move(recomputed));
  }

  // What the statistics rewrite of `expression` gave (no predicate when it failed).
  static void trace_rewrite(const Expression& expression, const TarnelResult<std::optional<Expression>>& predicate) {
    trace_event(kPruningTarget, [&] {
      if (!predicate.ok()) {
        return trace::Fields{{"message", "failed to construct stats rewrite predicate"},
                             {"expr", expression.to_string()},
                             {"error", predicate.error().to_string()}};
      }
      if (!predicate->has_value()) {
        return trace::Fields{{"message", "no pruning predicate"}, {"expr", expression.to_string()}};
      }
      return trace::Fields{{"message", "constructed pruning predicate"},
                           {"expr", expression.to_string()},
                           {"predicate", (*predicate)->to_string()}};
    });
  }

  // The zones where every row passes `expression`; none when the zone map
  // cannot tell, or when the expression has dynamic comparisons (whose
  // pruning already follows their changes).
  TarnelResult<std::optional<SharedFuture<Mask>>> passing_zones(const Expression& expression) const {
    std::lock_guard lock(mutex_);
    auto it = passing_.find(expression);
    if (it != passing_.end()) return it->second;
    std::optional<SharedFuture<Mask>> passing;
    if (!DynamicExprUpdates::new_(expression)) {
      if (std::optional<Expression> fails = failing_rows(expression)) {
        auto predicate = falsify_with_stats(*fails, layout_->dtype(), session_);
        if (predicate.ok() && predicate->has_value()) {
          TN_ASSIGN_OR_RETURN(passing, zone_mask(**predicate, expression));
        }
      }
    }
    return passing_.emplace(expression, std::move(passing)).first->second;
  }

  // The zone mask of `predicate`, evaluated over the zone map once it is loaded.
  TarnelResult<SharedFuture<Mask>> zone_mask(const Expression& predicate,
                                             std::optional<Expression> derived_from) const {
    TN_ASSIGN_OR_RETURN(SharedFuture<std::shared_ptr<const ZoneMap>> map, zone_map());
    return SharedFuture<Mask>(runtime_handle(session_),
                              zone_mask_of(std::move(map), predicate, std::move(derived_from), session_));
  }

  TarnelResult<SharedFuture<std::shared_ptr<const ZoneMap>>> zone_map() const {
    if (zone_map_) return *zone_map_;
    auto zones = children_.get(1);
    if (!zones.ok()) return std::move(zones).take_error().with_context("failed to get zone child");
    auto table = (*zones)->evaluate_projection({0, zone_count_}, root(), MaskFuture::new_true(zone_count_));
    if (!table.ok()) return std::move(table).take_error().with_context("Failed construct zone map evaluation");
    ZoneMap parts{ArrayRef(), ZoneStatColumns(layout_->stats_table_dtype().as_struct_fields(), fns_),
                  layout_->dtype(), layout_->zone_len(), row_count_};
    zone_map_.emplace(runtime_handle(session_), load_zone_map(std::move(table).value(), std::move(parts)));
    return *zone_map_;
  }

  Ref<const ZonedLayout> layout_;
  std::string name_;
  TarnelSession session_;
  std::vector<AggregateFnRef> fns_;
  uint64_t zone_count_;
  uint64_t row_count_;
  LazyReaderChildren children_;
  mutable std::mutex mutex_;
  mutable std::optional<SharedFuture<std::shared_ptr<const ZoneMap>>> zone_map_;
  mutable std::unordered_map<Expression, ZoneEvaluation, ExpressionHash> evaluations_;
  mutable std::unordered_map<Expression, std::optional<SharedFuture<Mask>>, ExpressionHash> passing_;
};

}  // namespace

TarnelResult<LayoutReaderRef> ZonedLayout::new_reader(ReaderArgs args) const {
  // A zone map must hold one row per zone; anything else would make pruning
  // read past the zone map or skip the wrong rows.
  if (zone_len_ != 0) {
    const uint64_t rows = row_count();
    const uint64_t expected = rows / zone_len_ + (rows % zone_len_ != 0 ? 1 : 0);
    if (zone_count() != expected)
      return TarnelError::other(fmt::format("Zone map holds {} zones, but {} rows in zones of {} make {}", zone_count(),
                                            rows, zone_len_, expected));
  }
  return LayoutReaderRef::adopt(new ZonedReader(Ref<const ZonedLayout>::share(this), std::move(args)));
}

}  // namespace tarnel
