// "tarnel.decimal.byte_parts": a decimal column whose unscaled values fit 64
// bits becomes decimal byte parts over those values as a signed integer
// column, compressed further as child 0; wider ones stay decimals, narrowed.
#include "tarnel/array/dtype/decimal.hpp"
#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/scheme.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/decimal-byte-parts/decimal_byte_parts.hpp"

namespace tarnel::btrblocks {

namespace {

using compressor::ArrayAndStats;
using compressor::CascadingCompressor;
using compressor::CompressorContext;
using compressor::SchemeEstimate;
using compressor::SchemeId;

// Splits a decimal column into an integer child and its decimal type, and hands the child back to
// the compressor for further encoding.
struct DecimalScheme {
  static constexpr std::string_view type_name = "DecimalScheme";
  static constexpr SchemeId id{"tarnel.decimal.byte_parts"};
  static constexpr uint64_t nchildren = 1;

  static bool matches(const Canonical& canonical) { return canonical.kind() == CanonicalKind::Decimal; }

  // Looks at no data: every decimal column is claimed, and compress sorts out the wide ones.
  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats&, CompressorContext, ExecutionCtx&) {
    return SchemeEstimate::always_use();
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(decimal_byte_parts::DecimalSplit split, decimal_byte_parts::split_decimal(data.array(), exec));
    // No integer part means the values do not fit, so the narrowed decimal is the final result.
    if (!split.msp) return std::move(split.narrowed);
    // The scheme's name and child index 0 tell the compressor which child this is; nchildren must
    // cover that index.
    TN_ASSIGN_OR_RETURN(ArrayRef child, compressor.compress_child(std::move(*split.msp), ctx, id.name, 0, exec));
    // The child is a plain integer column, so precision and scale are taken from the narrowed
    // decimal.
    const DecimalDType decimal = split.narrowed.dtype().as_decimal();
    return decimal_byte_parts::DecimalBytePartsArray::try_new(std::move(child), decimal.precision(), decimal.scale());
  }
};

}  // namespace

const compressor::CompressorScheme& decimal_byte_parts_scheme() { return compressor::scheme_table<DecimalScheme>(); }

}  // namespace tarnel::btrblocks
