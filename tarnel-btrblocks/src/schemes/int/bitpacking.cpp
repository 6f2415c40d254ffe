// "tarnel.int.bitpacking": integers in the narrowest bit width that pays,
// the values that need more kept as (compressed) patches.
#include <tarnel/array/arrays/patched/patched.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/settings.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/compressor/cascading_compressor.hpp>
#include <tarnel/compressor/stats.hpp>
#include <tarnel/fastlanes/bitpacked.hpp>

#include "tarnel/btrblocks/scheme_helpers.hpp"

namespace tarnel::btrblocks {

namespace {

using namespace compressor;
using fastlanes::BitPackedArray;

// The width is a trade between packed bits and exceptions. At width 4, for instance, 3 and 7 are
// packed, while 300 needs 9 bits and becomes a patch.
struct BitPackingScheme {
  static constexpr std::string_view type_name = "BitPackingScheme";
  static constexpr SchemeId id{"tarnel.int.bitpacking"};

  static bool matches(const Canonical& canonical) {
    const DType& dtype = canonical.array().dtype();
    return dtype.is_primitive() && ptype_is_int(dtype.as_ptype());
  }

  // Negative values cannot be packed; anything else is measured on a sample.
  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(std::shared_ptr<const IntegerStats> stats, data.integer_stats(exec));
    // The minimum is read only when there is at least one non-null value, since an empty or
    // all-null column has none. Such a column goes on to sampling.
    if (ptype_is_signed_int(stats->ptype()) && stats->value_count > 0 && stats->min_wide() < 0) {
      return SchemeEstimate::skip();
    }
    return SchemeEstimate::sample();
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor&, const ArrayAndStats& data, CompressorContext,
                                         ExecutionCtx& exec) {
    const PrimitiveArray array = data.array_as_primitive();
    TN_ASSIGN_OR_RETURN(std::vector<uint64_t> histogram, fastlanes::bit_width_histogram(array, exec));
    TN_ASSIGN_OR_RETURN(uint8_t width, fastlanes::choose_bit_width(array.ptype(), histogram));
    // A width as large as the type saves nothing, so the input itself is returned: a 16-bit column
    // is packed at width 15 but left alone at 16. The result of compress is therefore not always a
    // bit-packed array.
    if (width >= ptype_byte_width(array.ptype()) * 8) return array.array();
    TN_ASSIGN_OR_RETURN(ArrayRef packed,
                        fastlanes::bitpack_encode(array, width, std::span<const uint64_t>(histogram), exec));
    const BitPackedArray view = *BitPackedArray::from_array(packed);
    const std::optional<Patches> patches = view.patches();
    // Without exceptions the encoder's array is already final, and everything below is only about
    // placing the patches.
    if (!patches) return packed;
    // Both layouts build a new array, which would start without the statistics of this one, so
    // they are copied here and attached at the end.
    StatsSet stats = packed.statistics().to_owned();
    // The rebuilt array receives the validity explicitly in either layout; leaving it out would
    // lose track of which rows are null.
    TN_ASSIGN_OR_RETURN(Validity validity, view.validity());
    if (use_experimental_patched_array(exec.session())) {
      // The exceptions move to a patched array around the packed values.
      TN_ASSIGN_OR_RETURN(ArrayRef inner, BitPackedArray::try_new(view.packed(), view.ptype(), validity, std::nullopt,
                                                                  view.bit_width(), view.len(), view.offset()));
      // The patches go in as the encoder made them; compress_patches runs only on the other path.
      TN_ASSIGN_OR_RETURN(ArrayRef wrapped, PatchedArray::from_patches(std::move(inner), *patches, exec));
      return std::move(wrapped).replace_stats(std::move(stats));
    }
    TN_ASSIGN_OR_RETURN(Patches compressed, compress_patches(*patches, exec));
    // The packed buffer, width, length and offset are taken over unchanged, because they describe
    // one bit layout together. Only the patches are replaced.
    TN_ASSIGN_OR_RETURN(ArrayRef out, BitPackedArray::try_new(view.packed(), view.ptype(), validity, compressed,
                                                              view.bit_width(), view.len(), view.offset()));
    return std::move(out).replace_stats(std::move(stats));
  }
};

}  // namespace

// The scheme in for.cpp calls compress through this table directly, without estimate_ratio. The
// compress step must therefore work without a prior estimate and without cascading, as it does by
// ignoring its context.
const CompressorScheme& int_bitpacking_scheme() { return scheme_table<BitPackingScheme>(); }

}  // namespace tarnel::btrblocks
