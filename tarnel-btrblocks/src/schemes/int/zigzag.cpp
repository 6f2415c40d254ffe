// "tarnel.int.zigzag": signed integers with negative values become the
// unsigned zig-zag images of their width, which the compressor compresses
// further as child 0.
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/scheme.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/zigzag/zigzag.hpp"

namespace tarnel::btrblocks {

namespace {

using compressor::ArrayAndStats;
using compressor::CascadingCompressor;
using compressor::CompressorContext;
using compressor::SchemeEstimate;
using compressor::ChildSelector;
using compressor::SchemeExclusion;
using compressor::SchemeId;

// Zig-zag interleaves the signs, so small magnitudes become small unsigned numbers: 0, -1, 1, -2
// map to 0, 1, 2, 3. Values from -3 to 3 then fit in 3 bits, where the plain two's complement
// patterns of the negatives would fill the full width.
struct ZigZagScheme {
  static constexpr std::string_view type_name = "ZigZagScheme";
  static constexpr SchemeId id{"tarnel.int.zigzag"};
  static constexpr uint64_t nchildren = 1;

  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_int(); }
  // The mapping is one to one, so repeats, runs and a dominant value are the same before and after
  // it. These schemes can find them on the original column and need not be tried again on the
  // images.
  static std::vector<SchemeExclusion> child_exclusions() {
    return {{SchemeId{"tarnel.int.dict"}, ChildSelector::all()},
            {SchemeId{"tarnel.int.runend"}, ChildSelector::all()},
            {SchemeId{"tarnel.int.sparse"}, ChildSelector::all()}};
  }
  // Dictionary codes are never negative.
  static std::vector<SchemeExclusion> ancestor_exclusions() {
    return compressor::each_dict_scheme(ChildSelector::one(1));
  }

  // Only a signed column with a negative value gains: the others are
  // already small non-negative numbers.
  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext ctx,
                                                     ExecutionCtx& exec) {
    // The scheme itself saves no space, because the images are as wide as the input. It pays only
    // through the child, so it needs depth to be left.
    if (ctx.remaining_depth == 0 || !data.array().dtype().is_signed_int()) return SchemeEstimate::skip();
    TN_ASSIGN_OR_RETURN(std::shared_ptr<const compressor::IntegerStats> stats, data.integer_stats(exec));
    // The empty case must be tested first, since a column without non-null values has no minimum
    // to compare.
    if (stats->value_count == 0 || stats->min_wide() >= 0) return SchemeEstimate::skip();
    return SchemeEstimate::sample();
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    // No value overflows: the images use the full unsigned range of the same width, so for 8 bits
    // -128 becomes 255.
    TN_ASSIGN_OR_RETURN(ArrayRef zigzag, zigzag::zigzag_encode(data.array_as_primitive()));
    TN_ASSIGN_OR_RETURN(PrimitiveArray images, to_primitive(zigzag::ZigZagArray::from_array(zigzag)->encoded(), exec));
    TN_ASSIGN_OR_RETURN(ArrayRef child,
                        compressor.compress_child(std::move(images).into_array(), ctx, id.name, 0, exec));
    // Only the compressed images are stored; no reference value or patches are needed, as each
    // image decodes on its own.
    return zigzag::ZigZagArray::try_new(std::move(child));
  }
};

}  // namespace

const compressor::CompressorScheme& int_zigzag_scheme() { return compressor::scheme_table<ZigZagScheme>(); }

}  // namespace tarnel::btrblocks
