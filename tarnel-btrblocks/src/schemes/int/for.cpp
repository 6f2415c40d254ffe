// "tarnel.int.for": integers as distances from their minimum, packed at once
// by the bit-packing scheme.
#include <bit>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/compressor/cascading_compressor.hpp>
#include <tarnel/compressor/stats.hpp>
#include <tarnel/fastlanes/for.hpp>

namespace tarnel::btrblocks {

using compressor::CompressorScheme;

// The bit-packing scheme, which packs the distances (schemes/int/bitpacking.cpp).
const CompressorScheme& int_bitpacking_scheme();

namespace {

using namespace compressor;
using fastlanes::FoRArray;

unsigned bit_width(uint64_t x) { return 64 - static_cast<unsigned>(std::countl_zero(x)); }

// The maximum's bit pattern in the type's own width.
uint64_t max_bits(const IntegerStats& stats) {
  return std::visit(
      [](const auto& typed) -> uint64_t {
        using T = decltype(typed.max);
        return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(typed.max));
      },
      stats.typed);
}

struct FoRScheme {
  static constexpr std::string_view type_name = "FoRScheme";
  static constexpr SchemeId id{"tarnel.int.for"};

  static bool matches(const Canonical& canonical) {
    const DType& dtype = canonical.array().dtype();
    return dtype.is_primitive() && ptype_is_int(dtype.as_ptype());
  }
  // Dictionary codes are already dense from 0: a reference gains nothing.
  static std::vector<SchemeExclusion> ancestor_exclusions() { return each_dict_scheme(ChildSelector::one(1)); }

  // The ratio of the type's width to the width of the range, where the
  // range needs fewer bits than the values themselves.
  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext ctx,
                                                     ExecutionCtx& exec) {
    if (ctx.remaining_depth == 0) return SchemeEstimate::skip();
    TN_ASSIGN_OR_RETURN(std::shared_ptr<const IntegerStats> stats, data.integer_stats(exec));
    if (stats->value_count == 0) return SchemeEstimate::skip();
    const __int128 min = stats->min_wide();
    if (min == 0) return SchemeEstimate::skip();
    const uint64_t range = static_cast<uint64_t>(stats->max_wide() - min);
    if (range == 0) return SchemeEstimate::skip();
    const uint64_t max = max_bits(*stats);
    if (max != 0 && min >= 0 && bit_width(max) <= bit_width(range)) return SchemeEstimate::skip();
    const double width = static_cast<double>(ptype_byte_width(stats->ptype()) * 8);
    return SchemeEstimate::with_ratio(width / bit_width(range));
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(ArrayRef encoded, fastlanes::for_compress(data.array_as_primitive(), exec));
    const FoRArray view = *FoRArray::from_array(encoded);
    TN_ASSIGN_OR_RETURN(PrimitiveArray distances, to_primitive(view.encoded(), exec));
    const ArrayAndStats child(std::move(distances).into_array(), ctx.wants_distinct_values);
    CompressorContext leaf = ctx;
    leaf.remaining_depth = 0;
    TN_ASSIGN_OR_RETURN(ArrayRef packed, int_bitpacking_scheme().compress(compressor, child, leaf, exec));
    TN_ASSIGN_OR_RETURN(ArrayRef out, FoRArray::try_new(std::move(packed), view.reference()));
    out.statistics().inherit_from(encoded.record().stats_cell());
    return out;
  }
};

}  // namespace

const CompressorScheme& int_for_scheme() { return scheme_table<FoRScheme>(); }

}  // namespace tarnel::btrblocks
