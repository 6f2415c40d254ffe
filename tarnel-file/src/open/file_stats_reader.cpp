/*
 * Wraps a layout reader so that a filter ruled out by file-level statistics gets an all-false mask
 * without the inner reader being asked. Verdicts are remembered per filter, in shards picked by
 * hash and locked separately.
 */
#include "tarnel/file/open/file_stats_reader.hpp"

namespace tarnel {

FileStatsLayoutReader::FileStatsLayoutReader(LayoutReaderRef inner, FileStatistics stats, TarnelSession session)
    : inner_(std::move(inner)),
      stats_(std::move(stats)),
      struct_fields_(inner_->dtype().is_struct() ? inner_->dtype().as_struct_fields() : StructFields::empty()),
      session_(std::move(session)) {}

TarnelResult<bool> FileStatsLayoutReader::prunes_file(const Expression& filter) const {
  Shard& shard = shards_[ExpressionHash{}(filter) % kShards];
  {
    std::shared_lock guard(shard.lock);
    if (auto it = shard.verdicts.find(filter); it != shard.verdicts.end()) return it->second;
  }
  // Computed with no lock held, so two threads may both work out the same filter; the later one
  // simply overwrites the entry. A failure returns here and is not remembered.
  TN_ASSIGN_OR_RETURN(bool prunes,
                      stats_.can_prune(filter, inner_->dtype(), inner_->row_count(), struct_fields_, session_));
  std::unique_lock guard(shard.lock);
  shard.verdicts.insert_or_assign(filter, prunes);
  return prunes;
}

TarnelResult<MaskFuture> FileStatsLayoutReader::evaluate_pruning(RowRange rows, const Expression& expression,
                                                                      Mask mask) const {
  TN_ASSIGN_OR_RETURN(bool prunes, prunes_file(expression));
  if (prunes) return MaskFuture::ready(Mask::new_false(mask.len()));
  return inner_->evaluate_pruning(rows, expression, std::move(mask));
}

}  // namespace tarnel
