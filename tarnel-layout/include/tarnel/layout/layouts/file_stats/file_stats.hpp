#pragma once
// Statistics of each top-level field of a file, gathered while it is written:
// the accumulator's stream hands every chunk on unchanged, appending each
// field's statistics of the chunk to a per-field table (its sum goes on
// across the chunks); `stats_sets` reduces the tables to one `StatsSet` per
// field once the stream has ended.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <tarnel/array/aggregate_fn/accumulator.hpp>
#include <tarnel/array/stats/stat_column_accumulator.hpp>

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

class FileStatsAccumulator {
 public:
  // The accumulator and the stream to write instead of `stream`. A nullable
  // top-level struct is refused.
  static TarnelResult<std::pair<std::shared_ptr<FileStatsAccumulator>, SequentialArrayStreamPtr>> make(
      SequentialArrayStreamPtr stream, std::vector<Stat> stats, uint64_t max_length, TarnelSession session);

  // One set per top-level field (one for a non-struct stream). A minimum or
  // maximum that any chunk had to shorten is inexact.
  TarnelResult<std::vector<StatsSet>> stats_sets();

  // Appends one chunk's statistics (used by the stream).
  TarnelResult<void> accumulate(const ArrayRef& chunk);

 private:
  struct FieldStats {
    std::vector<std::unique_ptr<StatColumnAccumulator>> columns;
    // The field's sum, fed the chunks in row order: a float sum is the
    // rows' own, whatever chunks they came in (a sum of the chunks' sums
    // would round by where the chunks were cut).
    AccumulatorRef sum;
    uint64_t chunk_count = 0;
  };
  FileStatsAccumulator(std::vector<Stat> stats, std::vector<FieldStats> fields, FieldNames names,
                       TarnelSession session, bool is_struct)
      : stats_(std::move(stats)),
        fields_(std::move(fields)),
        names_(std::move(names)),
        session_(std::move(session)),
        is_struct_(is_struct) {}
  TarnelResult<void> accumulate_field(FieldStats& field, const ArrayRef& array, ExecutionCtx& ctx);
  TarnelResult<StatsSet> field_stats_set(FieldStats& field, ExecutionCtx& ctx);

  std::vector<Stat> stats_;
  std::mutex mutex_;
  std::vector<FieldStats> fields_;
  FieldNames names_;  // of the fields; none for a stream that is not a struct
  TarnelSession session_;
  bool is_struct_;
};

}  // namespace tarnel
