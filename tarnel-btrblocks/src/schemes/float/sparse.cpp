// "tarnel.float.sparse": float columns that are more than 90 % null as a sparse array over
// a null fill; only its positions (child 0) go back to the compressor, the
// valid values stay as the encoder gives them.
#include "tarnel/btrblocks/scheme_helpers.hpp"
#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/sparse/sparse_compress.hpp"

namespace tarnel::btrblocks {

namespace {

using compressor::ArrayAndStats;
using compressor::CascadingCompressor;
using compressor::CompressorContext;
using compressor::SchemeEstimate;
using compressor::SchemeExclusion;
using compressor::SchemeId;

struct NullDominatedSparseScheme {
  static constexpr std::string_view type_name = "NullDominatedSparseScheme";
  static constexpr SchemeId id{"tarnel.float.sparse"};
  static constexpr uint64_t nchildren = 1;

  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_float(); }
  static std::vector<SchemeExclusion> child_exclusions() {
    return {{SchemeId{"tarnel.int.sparse"}, compressor::ChildSelector::all()}};
  }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext,
                                                     ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(std::shared_ptr<const compressor::FloatStats> stats, data.float_stats(exec));
    const std::optional<double> ratio = null_dominated_ratio(data.array().len(), stats->value_count);
    return ratio ? SchemeEstimate::with_ratio(*ratio) : SchemeEstimate::skip();
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    const SparseChildCompressor positions = [&](ArrayRef part) -> TarnelResult<ArrayRef> {
      TN_ASSIGN_OR_RETURN(PrimitiveArray narrowed, narrow_integer_array(part, exec));
      return compressor.compress_child(std::move(narrowed).into_array(), ctx, id.name, 0, exec);
    };
    return sparse_encode_cascading(data.array(), std::nullopt, nullptr, positions, exec);
  }
};

}  // namespace

const compressor::CompressorScheme& float_sparse_scheme() {
  return compressor::scheme_table<NullDominatedSparseScheme>();
}

}  // namespace tarnel::btrblocks
