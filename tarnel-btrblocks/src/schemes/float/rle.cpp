// "tarnel.float.rle": float columns with long runs (equal bit patterns), in
// 1024-position chunks; the compress operation is the integer scheme's.
#include <tarnel/compressor/cascading_compressor.hpp>
#include <tarnel/compressor/stats.hpp>

namespace tarnel::btrblocks {

using namespace compressor;

// Shared with "tarnel.int.rle" (schemes/int/rle.cpp).
TarnelResult<ArrayRef> compress_rle(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                    const CompressorContext& ctx, std::string_view scheme, ExecutionCtx& exec);
// These two are declared by hand, not through a header, so a changed parameter list in
// schemes/int/rle.cpp must be repeated here or the link fails.
SchemeEstimate rle_estimate(const CompressorContext& ctx, uint32_t average_run_length);
std::vector<SchemeExclusion> rle_child_exclusions();

namespace {

struct FloatRLEScheme {
  static constexpr std::string_view type_name = "FloatRLEScheme";
  static constexpr SchemeId id{"tarnel.float.rle"};
  // The three children are numbered by compress_rle: 0 for run values, 1 for indices, 2 for chunk
  // offsets. The exclusions below use the same numbers.
  static constexpr uint64_t nchildren = 3;

  static bool matches(const Canonical& canonical) {
    const DType& dtype = canonical.array().dtype();
    return dtype.is_primitive() && ptype_is_float(dtype.as_ptype());
  }
  static std::vector<SchemeExclusion> child_exclusions() { return rle_child_exclusions(); }
  // Selector 0 is a dictionary's values, which are distinct, so no runs are left there for this
  // scheme to find.
  static std::vector<SchemeExclusion> ancestor_exclusions() { return each_dict_scheme(ChildSelector::one(0)); }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext ctx,
                                                     ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(std::shared_ptr<const FloatStats> stats, data.float_stats(exec));
    // The run length comes from the float statistics, but the threshold is the integer scheme's:
    // an average of 3 is skipped, 4 is sampled.
    return rle_estimate(ctx, stats->average_run_length);
  }
  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    return compress_rle(compressor, data, ctx, id.name, exec);
  }
};

}  // namespace

const CompressorScheme& float_rle_scheme() { return scheme_table<FloatRLEScheme>(); }

}  // namespace tarnel::btrblocks
