// "tarnel.int.sparse": integer columns that are mostly null, or mostly one
// value, as a sparse array; its patch values (child 0) and positions
// (child 1) go back to the compressor.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/btrblocks/scheme_helpers.hpp"
#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/sparse/sparse_compress.hpp"

namespace tarnel::btrblocks {

namespace {

using compressor::ArrayAndStats;
using compressor::CascadingCompressor;
using compressor::CompressorContext;
using compressor::SchemeEstimate;
using compressor::ChildSelector;
using compressor::SchemeExclusion;
using compressor::SchemeId;

// Stops the program when no top value exists. Callers must have statistics gathered with distinct
// values and at least one non-null value.
std::pair<PValue, uint32_t> top_value(const compressor::IntegerStats& stats) {
  const std::optional<std::pair<PValue, uint32_t>> top = stats.top_value();
  if (!top) tarnel_expect_failed("this must be present since `SparseScheme` declared that we need distinct values");
  return *top;
}

struct SparseScheme {
  static constexpr std::string_view type_name = "SparseScheme";
  static constexpr SchemeId id{"tarnel.int.sparse"};
  // Has the distinct values counted with the statistics; without this top_value would find no most
  // frequent value and stop.
  static constexpr bool needs_distinct_values = true;
  static constexpr uint64_t nchildren = 2;

  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_int(); }
  // The positions (child 1) are sorted and distinct: no runs and no repeats to find.
  static std::vector<SchemeExclusion> child_exclusions() {
    return {{SchemeId{"tarnel.int.dict"}, ChildSelector::one(1)},
            {SchemeId{"tarnel.int.runend"}, ChildSelector::one(1)},
            {SchemeId{"tarnel.int.rle"}, ChildSelector::one(1)},
            {SchemeId{"tarnel.int.sparse"}, ChildSelector::one(1)}};
  }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext,
                                                     ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(std::shared_ptr<const compressor::IntegerStats> stats, data.integer_stats(exec));
    // An all-null or empty column leaves here, before top_value could be asked for a value that
    // does not exist. The compress step relies on this, as it calls top_value without a check of
    // its own.
    if (stats->value_count == 0) return SchemeEstimate::skip();
    // Nulls are considered first, and a ratio found for them is final. Only otherwise is the most
    // frequent value weighed, and against the non-null count, not the row count.
    if (const std::optional<double> ratio = null_dominated_ratio(data.array().len(), stats->value_count)) {
      return SchemeEstimate::with_ratio(*ratio);
    }
    const std::optional<double> ratio = most_frequent_ratio(stats->value_count, top_value(*stats).second);
    return ratio ? SchemeEstimate::with_ratio(*ratio) : SchemeEstimate::skip();
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(std::shared_ptr<const compressor::IntegerStats> stats, data.integer_stats(exec));
    const auto [value, count] = top_value(*stats);
    const ArrayRef& array = data.array();
    // The fill takes the column's nullability as well as its type, so it matches the array even
    // where the value itself is not null.
    const Scalar fill = Scalar::primitive(value, stats->ptype(), array.dtype().nullability());
    // When the top value fills each row there is nothing left to patch, and a constant array
    // replaces the sparse one. Nulls prevent this: 10 rows with 9 sevens and a null have a count
    // of 9.
    if (array.len() == count) return ConstantArray::make(fill, array.len());
    const auto child = [&](uint64_t index) -> SparseChildCompressor {
      // The index is captured by value because it is a parameter of the outer lambda, which has
      // returned by the time this one runs. The references stay valid since the callbacks are used
      // within this compress call.
      return [&compressor, &ctx, &exec, index](ArrayRef part) -> TarnelResult<ArrayRef> {
        // Only positions are narrowed, and before the compressor sees them; the patch values keep
        // the column's type.
        if (index == 1) {
          TN_ASSIGN_OR_RETURN(PrimitiveArray narrowed, narrow_integer_array(part, exec));
          part = std::move(narrowed).into_array();
        }
        return compressor.compress_child(part, ctx, id.name, index, exec);
      };
    };
    return sparse_encode_cascading(array, fill, child(0), child(1), exec);
  }
};

}  // namespace

const compressor::CompressorScheme& int_sparse_scheme() { return compressor::scheme_table<SparseScheme>(); }

}  // namespace tarnel::btrblocks
