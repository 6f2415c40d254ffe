// Filter of a bit-packed array: a sparse mask reads the kept rows from their
// blocks (a block with few of them value by value, one with more unpacked
// once, a block kept whole straight into the output); a denser mask is left
// to decoding the array. Patches and validity are filtered along.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/mask/mask.hpp>

#include "bitpacked_blocks.hpp"
#include "bitpacked_gather.hpp"
#include "bitpacked_registration.hpp"
#include "bitpacked_thresholds.hpp"

namespace tarnel::fastlanes {

TarnelResult<std::optional<ArrayRef>> bitpacked_filter(const BitPackedArray& array, const Mask& mask,
                                                       ExecutionCtx& ctx) {
  const MaskValues* values = mask.values();
  if (values == nullptr) return std::optional<ArrayRef>();
  if (values->density() > thresholds::filter_density_threshold(array.ptype())) return std::optional<ArrayRef>();
  const std::vector<uint64_t>& rows = values->indices();
  if (!rows.empty() && rows.back() >= array.len()) {
    return TarnelError::out_of_bounds(rows.back(), 0, array.len());
  }
  return match_each_unsigned_integer_ptype(
      ptype_to_unsigned(array.ptype()), [&]<class U>() -> TarnelResult<std::optional<ArrayRef>> {
        BufferMut<U> out = BufferMut<U>::with_capacity(rows.size());
        const uint64_t* at = rows.data();
        gather::packed_values<U>(array, rows.size(), [at](uint64_t k) { return at[k]; }, gather::kFilterWholeBlock,
                                 out.spare_capacity().data());
        out.set_len(rows.size());
        // Patches write values only: validity stays the array's, as in decoding.
        if (const std::optional<Patches> patches = array.patches()) {
          TN_ASSIGN_OR_RETURN(std::optional<Patches> kept, patches->filter(mask, ctx));
          if (kept) {
            TN_TRY(blocks::write_patches<U>(out.as_mut_slice(), *kept, U{0}, ctx));
          }
        }
        TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
        TN_ASSIGN_OR_RETURN(Validity kept_validity, validity.filter(mask, ctx));
        PrimitiveArray result =
            PrimitiveArray::from_buffer_mut(std::move(out), std::move(kept_validity)).reinterpret_cast_(array.ptype());
        return std::optional<ArrayRef>(std::move(result).into_array());
      });
}

namespace {

TarnelResult<std::optional<ArrayRef>> filter_kernel(const ArrayRef& child, const Mask& mask, ExecutionCtx& ctx) {
  const std::optional<BitPackedArray> array = BitPackedArray::from_array(child);
  if (!array) return std::optional<ArrayRef>();
  return bitpacked_filter(*array, mask, ctx);
}

struct BitPackedFilter {
  using Encoding = BitPacked;
  static constexpr std::string_view name = "BitPacked";
  static constexpr auto filter = &filter_kernel;
};

}  // namespace

void register_bitpacked_filter(const EncodingTables& tables) {
  tables.execute_parent(Filter::id(), BitPacked::id(), registered_execute_parent_kernel<BitPacked, FilterExecuteAdaptor<BitPackedFilter>>());
}

}  // namespace tarnel::fastlanes
