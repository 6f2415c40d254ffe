// "tarnel.int.rle": integer columns with long runs, in 1024-position chunks;
// the compress operation is shared with "tarnel.float.rle".
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/compressor/cascading_compressor.hpp>
#include <tarnel/compressor/stats.hpp>
#include <tarnel/fastlanes/rle.hpp>

#include "tarnel/btrblocks/scheme_helpers.hpp"

namespace tarnel::btrblocks {

using namespace compressor;

// Encodes, then offers the run values (child 0), and the narrowed indices
// (1) and chunk offsets (2) to the compressor under `scheme`.
TarnelResult<ArrayRef> compress_rle(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                    const CompressorContext& ctx, std::string_view scheme, ExecutionCtx& exec) {
  // Both the integer and the float scheme arrive here, so nothing below may assume an integer
  // value type; only the indices and offsets are known to be integers.
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, fastlanes::RLEArray::encode(data.array_as_primitive(), exec));
  const fastlanes::RLEArray view = *fastlanes::RLEArray::from_array(encoded);
  // Run values keep their type, as they may be floats. Narrowing is reserved for the two integer
  // children.
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(view.values(), exec));
  TN_ASSIGN_OR_RETURN(ArrayRef compressed_values,
                      compressor.compress_child(std::move(values).into_array(), ctx, scheme, 0, exec));
  // Narrowing comes before compress_child, so the compressor already judges the indices in their
  // smaller type.
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, narrow_integer_array(view.indices(), exec));
  TN_ASSIGN_OR_RETURN(ArrayRef compressed_indices,
                      compressor.compress_child(std::move(indices).into_array(), ctx, scheme, 1, exec));
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, narrow_integer_array(view.values_idx_offsets(), exec));
  // The child numbers 0, 1 and 2 must agree with nchildren in both schemes and with the selectors
  // in rle_child_exclusions. Renumbering one place alone would exclude schemes from the wrong
  // child.
  TN_ASSIGN_OR_RETURN(ArrayRef compressed_offsets,
                      compressor.compress_child(std::move(offsets).into_array(), ctx, scheme, 2, exec));
  // The compressed children stand for the encoded array's, which passed its checks.
  return fastlanes::RLEArray::new_unchecked(std::move(compressed_values), std::move(compressed_indices),
                                            std::move(compressed_offsets), view.offset(), view.len());
}

// Long enough runs are measured on a sample.
SchemeEstimate rle_estimate(const CompressorContext& ctx, uint32_t average_run_length) {
  // The three children are meant to be compressed further, so with no depth left the scheme is not
  // tried.
  if (ctx.remaining_depth == 0) return SchemeEstimate::skip();
  // The average is a whole number: 3 is skipped and 4 is the first value to be sampled.
  return average_run_length > 3 ? SchemeEstimate::sample() : SchemeEstimate::skip();
}

// Dictionary and sparse coding are kept off the indices and offsets only. Child 0 is not listed,
// so the run values stay open to both.
std::vector<SchemeExclusion> rle_child_exclusions() {
  return {{SchemeId{"tarnel.int.dict"}, ChildSelector::many({1, 2})},
          {SchemeId{"tarnel.int.sparse"}, ChildSelector::many({1, 2})}};
}

namespace {

// Differs from the float scheme only in the types it matches and the statistics it reads; the
// encoding and the threshold are common to both.
struct IntRLEScheme {
  static constexpr std::string_view type_name = "IntRLEScheme";
  static constexpr SchemeId id{"tarnel.int.rle"};
  static constexpr uint64_t nchildren = 3;

  static bool matches(const Canonical& canonical) {
    const DType& dtype = canonical.array().dtype();
    return dtype.is_primitive() && ptype_is_int(dtype.as_ptype());
  }
  static std::vector<SchemeExclusion> child_exclusions() { return rle_child_exclusions(); }
  // Never below a dictionary's values.
  static std::vector<SchemeExclusion> ancestor_exclusions() { return each_dict_scheme(ChildSelector::one(0)); }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext ctx,
                                                     ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(std::shared_ptr<const IntegerStats> stats, data.integer_stats(exec));
    // The statistics are fetched before the depth is looked at, so an error in computing them
    // surfaces even where the answer would be a skip.
    return rle_estimate(ctx, stats->average_run_length);
  }
  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    // The scheme's own name is passed along because the shared function serves two schemes, and
    // the children must be offered under the one that was chosen.
    return compress_rle(compressor, data, ctx, id.name, exec);
  }
};

}  // namespace

const CompressorScheme& int_rle_scheme() { return scheme_table<IntRLEScheme>(); }

}  // namespace tarnel::btrblocks
