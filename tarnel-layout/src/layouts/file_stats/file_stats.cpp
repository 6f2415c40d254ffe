/*
 * Gathers statistics per column while chunks flow on to whoever reads the returned stream.
 * `FileStatsAccumulator::make` puts two stages around the input: worker tasks compute the chunks'
 * statistics, then `FileStatsStream` folds them into the shared accumulator one chunk at a time as
 * it is pulled. Each column keeps one row per chunk, and `stats_sets` reduces these rows to one
 * `StatsSet` per field. It covers only the chunks pulled so far and ends the columns' builders, so
 * drain the stream first. One mutex guards both folding and reading.
 */
#include "tarnel/layout/layouts/file_stats/file_stats.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include <tarnel/array/aggregate_fn/fns/sum.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/validity/mask_execute.hpp>

#include <tarnel/io/session.hpp>

#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/layout/layouts/file_stats/stat_accumulators.hpp"
#include "tarnel/layout/layouts/zoned/zoned_strategy.hpp"
#include "tarnel/layout/strategy/column_error.hpp"
#include "tarnel/layout/strategy/hand_over.hpp"
#include "tarnel/layout/strategy/ordered_task_stream.hpp"

namespace tarnel {
namespace {

// Hands chunks through unchanged, but only after their statistics are in the accumulator. It
// shares ownership of the accumulator with the caller of `make`.
class FileStatsStream final : public SequentialArrayStream {
 public:
  FileStatsStream(SequentialArrayStreamPtr input, std::shared_ptr<FileStatsAccumulator> accumulator)
      : input_(std::move(input)), accumulator_(std::move(accumulator)) {}
  const DType& dtype() const override { return input_->dtype(); }
  SizeHint size_hint() const override { return ended_ ? SizeHint{0, 0} : input_->size_hint(); }
  bool item_ready() override { return input_->item_ready(); }

 protected:
  // An error from the input passes through without touching the accumulator; a chunk whose
  // statistics fail is replaced by that failure. Only a real end of input sets `ended_`, after
  // which `size_hint` reports zero without asking the input.
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
    auto item = co_await input_->next();
    if (!item) ended_ = true;
    if (!item || !item->ok()) co_return item;
    auto accumulated = accumulator_->accumulate((*item)->chunk);
    if (!accumulated.ok()) co_return std::optional<TarnelResult<SequencedChunk>>(std::move(accumulated).take_error());
    co_return item;
  }

 private:
  SequentialArrayStreamPtr input_;
  std::shared_ptr<FileStatsAccumulator> accumulator_;
  bool ended_ = false;
};

// The arrays whose statistics are gathered: the struct's fields, or the chunk itself.
TarnelResult<std::vector<ArrayRef>> stat_arrays(const ArrayRef& chunk, bool is_struct, size_t field_count,
                                                ExecutionCtx& ctx) {
  // A column that is not a struct becomes a list of one, so callers index both cases alike.
  if (!is_struct) return std::vector<ArrayRef>{chunk};
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(chunk, ctx));
  std::optional<StructArray> array = StructArray::from_array(std::move(canonical).into_array());
  // Callers index their per-field vectors alongside this result, so a differing field count has to
  // stop here.
  if (!array || array->nfields() != field_count) return TarnelError::other("File statistics expect a struct chunk");
  std::vector<ArrayRef> fields;
  fields.reserve(field_count);
  for (size_t i = 0; i < field_count; ++i) fields.push_back(array->field(i));
  return fields;
}

// A failure of field i's statistics names the field's column.
TarnelError field_error(TarnelError error, const FieldNames& names, size_t i) {
  // Without a struct there are no names, and the error goes back as it came.
  if (i >= names.size()) return error;
  return in_column(std::move(error), FieldPath({Field(names[i])}));
}

}  // namespace

TarnelResult<std::pair<std::shared_ptr<FileStatsAccumulator>, SequentialArrayStreamPtr>> FileStatsAccumulator::make(
    SequentialArrayStreamPtr stream, std::vector<Stat> stats, uint64_t max_length, TarnelSession session) {
  // A reference obtained from the stream, so everything derived from it, `is_struct` and `names`
  // included, is worked out before the stream is moved into the task stream.
  const DType& dtype = stream->dtype();
  std::vector<FieldStats> fields;
  std::vector<Stat> column_stats;
  for (Stat stat : stats) {
    if (stat != Stat::Sum) column_stats.push_back(stat);
  }
  // Sum is the one statistic left out of `column_stats`, so a shorter list means it was asked for:
  // Max, Sum and NullCount leave 2 of 3. It has a running accumulator instead of a column of rows.
  const bool with_sum = column_stats.size() < stats.size();
  auto field_of = [&](const DType& field_dtype) -> TarnelResult<FieldStats> {
    FieldStats field;
    // An empty entry still takes its place, which keeps `fields` in step with the struct's field
    // names.
    if (field_dtype.is_variant()) return field;
    field.columns = stat_column_accumulators(field_dtype, column_stats, max_length);
    if (with_sum && stat_dtype(Stat::Sum, field_dtype)) {
      TN_ASSIGN_OR_RETURN(field.sum,
                          make_aggregate_fn<SumAggregate>(NumericalAggregateOpts{true}).accumulator(field_dtype));
    }
    return field;
  };
  if (dtype.is_struct()) {
    // `stat_arrays` takes the fields alone and does not look at the struct's own validity.
    if (dtype.is_nullable())
      return TarnelError::other(fmt::format(
          "FileStatsAccumulator temporarily does not support nullable top-level structs, got: {}. Use "
          "Validity::NonNullable",
          dtype.to_string()));
    for (const FieldDType& field : dtype.as_struct_fields().dtypes()) {
      TN_ASSIGN_OR_RETURN(DType field_dtype, field.value());
      TN_ASSIGN_OR_RETURN(FieldStats field_stats, field_of(field_dtype));
      fields.push_back(std::move(field_stats));
    }
  } else {
    TN_ASSIGN_OR_RETURN(FieldStats field_stats, field_of(dtype));
    fields.push_back(std::move(field_stats));
  }
  const bool is_struct = dtype.is_struct();
  const FieldNames names = is_struct ? dtype.as_struct_fields().names() : FieldNames();
  std::vector<std::vector<Stat>> wanted;  // per field
  // Filled from the accumulators that were really made, not from the request, so workers skip
  // statistics the field's type doesn't have. Entry i belongs to field i.
  for (const FieldStats& field : fields) {
    std::vector<Stat>& field_stats = wanted.emplace_back();
    for (const auto& column : field.columns) field_stats.push_back(column->stat());
    // A chunk's own sum, which an integer total takes as it stands (a float
    // total goes through the values after the first chunk).
    if (field.sum && !field.sum->return_dtype().is_float()) field_stats.push_back(Stat::Sum);
  }
  // The statistics are computed on workers, a few chunks per task and several
  // tasks at once, and kept on the chunks' arrays; the stream then appends
  // them in chunk order.
  ChunkWork compute = [wanted = std::move(wanted), names, is_struct,
                       session](SequencedChunk chunk) -> TarnelResult<SequencedChunk> {
    ExecutionCtx ctx(session);
    TN_ASSIGN_OR_RETURN(std::vector<ArrayRef> arrays, stat_arrays(chunk.chunk, is_struct, wanted.size(), ctx));
    for (size_t i = 0; i < arrays.size(); ++i) {
      for (Stat stat : wanted[i]) {
        // The value is dropped here and only a failure matters: `accumulate_field` asks the array
        // for the same statistic later.
        auto computed = arrays[i].statistics().compute_stat(stat, ctx);
        if (!computed.ok()) return field_error(std::move(computed).take_error(), names, i);
      }
    }
    return chunk;
  };
  // The write's input comes whatever the write does: a task waits for a
  // whole unit of it.
  SequentialArrayStreamPtr computed =
      ordered_task_stream(std::move(stream), runtime_handle(session), 2 * std::max<size_t>(runtime_handle(session).upgrade()->worker_threads(), 1), std::move(compute),
                          hand_over_chunks(session), UnitFill::Whole);
  auto accumulator = std::shared_ptr<FileStatsAccumulator>(
      new FileStatsAccumulator(std::move(stats), std::move(fields), names, std::move(session), is_struct));
  // The stream gets a copy of the pointer and the caller the other, so the statistics can still be
  // read once the stream is destroyed.
  SequentialArrayStreamPtr wrapped = std::make_unique<FileStatsStream>(std::move(computed), accumulator);
  return std::make_pair(std::move(accumulator), std::move(wrapped));
}

// If field i fails, the fields before it already hold this chunk and the later ones don't, so the
// totals are meaningful only when no call has failed.
TarnelResult<void> FileStatsAccumulator::accumulate(const ArrayRef& chunk) {
  ExecutionCtx ctx(session_);
  std::lock_guard lock(mutex_);
  TN_ASSIGN_OR_RETURN(std::vector<ArrayRef> arrays, stat_arrays(chunk, is_struct_, fields_.size(), ctx));
  for (size_t i = 0; i < fields_.size(); ++i) {
    TarnelResult<void> accumulated = accumulate_field(fields_[i], arrays[i], ctx);
    if (!accumulated.ok()) return field_error(std::move(accumulated).take_error(), names_, i);
  }
  return ok();
}

TarnelResult<void> FileStatsAccumulator::accumulate_field(FieldStats& field, const ArrayRef& array, ExecutionCtx& ctx) {
  for (auto& column : field.columns) {
    TN_ASSIGN_OR_RETURN(std::optional<Scalar> value, array.statistics().compute_stat(column->stat(), ctx));
    // The null row keeps one row per chunk; `field_stats_set` relies on it to notice a chunk
    // without a string maximum.
    if (!value) {
      column->push_null();
      continue;
    }
    // The column also holds nulls for chunks without a value, so its values take the nullable
    // type.
    TN_ASSIGN_OR_RETURN(Scalar nullable, value->cast(value->dtype().as_nullable()));
    TN_TRY(column->push_value(std::move(nullable)));
  }
  if (field.sum) TN_TRY(field.sum->accumulate(array, ctx));
  // Reached only when the columns and the sum have all taken the chunk.
  field.chunk_count++;
  return ok();
}

TarnelResult<std::vector<StatsSet>> FileStatsAccumulator::stats_sets() {
  ExecutionCtx ctx(session_);
  std::lock_guard lock(mutex_);
  std::vector<StatsSet> out;
  out.reserve(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) {
    TarnelResult<StatsSet> set = field_stats_set(fields_[i], ctx);
    if (!set.ok()) return field_error(std::move(set).take_error(), names_, i);
    out.push_back(std::move(set).value());
  }
  return out;
}

// Collects the finished columns by name, then reduces each requested statistic over its rows: the
// largest maximum, the smallest minimum, the total of the counts. Null counts of 2, 0 and 5 give
// 7.
TarnelResult<StatsSet> FileStatsAccumulator::field_stats_set(FieldStats& field, ExecutionCtx& ctx) {
  std::stable_sort(field.columns.begin(), field.columns.end(),
                   [](const auto& a, const auto& b) { return a->stat() < b->stat(); });
  std::map<std::string, ArrayRef> table;
  for (auto& column : field.columns) {
    StatColumns finished = column->finish_columns();
    if (finished.arrays.empty()) continue;
    // The first array holds the values. If no chunk had one, the column is left out together with
    // its flags, and the statistic stays absent.
    TN_ASSIGN_OR_RETURN(bool all_null, finished.arrays.front().all_invalid(ctx));
    if (all_null) continue;
    for (size_t i = 0; i < finished.names.size(); ++i) table[finished.names[i]] = finished.arrays[i];
  }
  StatsSet set;
  // The returned pointers lead into `table`, which must not change from here on.
  auto column = [&](const char* name) -> const ArrayRef* {
    auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
  };
  // A bound that some chunk had to shorten is only a bound of the file's value.
  auto truncated = [&](const char* flag_name) -> TarnelResult<bool> {
    const ArrayRef* flags = column(flag_name);
    // A column without flags counts as never shortened.
    if (flags == nullptr) return false;
    TN_ASSIGN_OR_RETURN(Mask set_flags, execute_mask_nullable(*flags, ctx));
    return set_flags.true_count() > 0;
  };
  for (Stat stat : stats_) {
    std::optional<Scalar> value;
    bool exact = true;
    switch (stat) {
      // These can't be merged from per-chunk answers: 1, 2 and then 0, 1 are sorted chunks but not
      // a sorted file. No value is set.
      case Stat::IsConstant:
      case Stat::IsSorted:
      case Stat::IsStrictSorted: break;
      case Stat::Max:
      case Stat::Min: {
        const bool is_max = stat == Stat::Max;
        const ArrayRef* values = column(is_max ? "max" : "min");
        if (values == nullptr) break;
        if (is_max && (values->dtype().is_utf8() || values->dtype().is_binary())) {
          TN_ASSIGN_OR_RETURN(bool all_valid, values->all_valid(ctx));
          // A null row may mean that no bound fitted the length limit, and then the other chunks'
          // maximum could be too small. Minimums need no such check, as a shortened prefix is
          // still a lower bound.
          if (!all_valid) break;  // a chunk without an upper bound: no file-wide maximum
        }
        TN_ASSIGN_OR_RETURN(value, values->statistics().compute_stat(stat, ctx));
        TN_ASSIGN_OR_RETURN(bool shortened, truncated(is_max ? "max_is_truncated" : "min_is_truncated"));
        // One shortened chunk is enough to make the result inexact, even if another chunk supplied
        // the winning value.
        exact = !shortened;
        break;
      }
      case Stat::Sum: {
        // With no chunks there is nothing to sum, and the statistic is left out rather than
        // reported from an untouched accumulator.
        if (field.sum && field.chunk_count > 0) {
          TN_ASSIGN_OR_RETURN(value, field.sum->final_scalar());
        }
        break;
      }
      case Stat::NullCount:
      case Stat::UncompressedSizeInBytes:
      case Stat::NaNCount: {
        if (const ArrayRef* counts = column(std::string(stat_name(stat)).c_str())) {
          TN_ASSIGN_OR_RETURN(Scalar total, sum(*counts, ctx));
          // Counts are stored as U64 whatever type the summing produced.
          TN_ASSIGN_OR_RETURN(value, total.cast(DType::primitive(PType::U64, Nullability::Nullable)));
        }
        break;
      }
    }
    // A null result is treated like a missing one, so readers of the set find no entry for it.
    if (!value || value->is_null()) continue;
    set.set(stat, exact ? StatValue::exact(std::move(*value)) : StatValue::inexact(std::move(*value)));
  }
  return set;
}

}  // namespace tarnel
