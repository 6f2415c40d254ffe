#include <cstring>
#include <span>

#include "distinct_counter.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/compressor/stats.hpp"
#include "valid_rows.hpp"

namespace tarnel::compressor {

TarnelResult<StringStats> StringStats::generate_opts(const VarBinViewArray& array, DistinctCounting counting,
                                                     ExecutionCtx& ctx) {
  using stats_detail::to_u32;
  StringStats stats;
  TN_ASSIGN_OR_RETURN(uint64_t nulls, array.array().invalid_count(ctx));
  if (counting != DistinctCounting::None) {
    // An estimate from the fixed views alone, never the bytes behind them: a
    // view's key is its length and first four value bytes (its first eight
    // bytes), null rows as their views stand.
    const std::span<const BinaryView> views = array.views();
    stats_detail::DistinctCounter<uint64_t> counter(views.size() / 2);
    const uint64_t limit = distinct_count_limit(views.size(), counting);
    for (const BinaryView& view : views) {
      uint64_t key = 0;
      std::memcpy(&key, view.bytes, sizeof key);
      counter.add(key);
      if (counter.size() > limit) break;
    }
    TN_ASSIGN_OR_RETURN(stats.estimated_distinct_count, to_u32(counter.size()));
  }
  TN_ASSIGN_OR_RETURN(stats.null_count, to_u32(nulls));
  TN_ASSIGN_OR_RETURN(stats.value_count, to_u32(array.len() - nulls));
  return stats;
}

}  // namespace tarnel::compressor
