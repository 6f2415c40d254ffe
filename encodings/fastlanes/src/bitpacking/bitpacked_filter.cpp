// Filter of a bit-packed array: the kept rows are read from their blocks
// alone when they are few; a dense mask unpacks the blocks and filters the
// values. Patches and validity are filtered along.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/mask/mask.hpp>

#include "bitpacked_blocks.hpp"
#include "bitpacked_gather.hpp"
#include "bitpacked_registration.hpp"

namespace tarnel::fastlanes {

namespace {

// Above this share of kept rows, unpacking whole blocks costs less than one
// read per row.
constexpr double kDenseMask = 0.25;

TarnelResult<std::optional<ArrayRef>> bitpacked_filter(const ArrayRef& child, const Mask& mask, ExecutionCtx& ctx) {
  const std::optional<BitPackedArray> array = BitPackedArray::from_array(child);
  if (!array || mask.values() == nullptr) return std::optional<ArrayRef>();
  if (mask.values()->density() > kDenseMask) return std::optional<ArrayRef>();
  const std::vector<uint64_t>& rows = mask.values()->indices();
  return match_each_unsigned_integer_ptype(ptype_to_unsigned(array->ptype()), [&]<class U>() -> TarnelResult<std::optional<ArrayRef>> {
    BufferMut<U> out = gather::packed_values<U>(*array, rows, [](size_t) { return true; });
    if (const std::optional<Patches> patches = array->patches()) {
      TN_ASSIGN_OR_RETURN(std::optional<Patches> kept, patches->filter(mask, ctx));
      if (kept) TN_TRY(blocks::write_patches<U>(out.as_mut_slice(), *kept, U{0}, ctx));
    }
    TN_ASSIGN_OR_RETURN(Validity validity, array->validity());
    TN_ASSIGN_OR_RETURN(Validity kept_validity, validity.filter(mask, ctx));
    return std::optional<ArrayRef>(PrimitiveArray::from_buffer_mut(std::move(out), std::move(kept_validity))
                                       .reinterpret_cast_(array->ptype())
                                       .into_array());
  });
}

struct BitPackedFilter {
  using Encoding = BitPacked;
  static constexpr std::string_view name = "BitPacked";
  static constexpr auto filter = &bitpacked_filter;
};

}  // namespace

void register_bitpacked_filter(const EncodingTables& tables) {
  tables.execute_parent(Filter::id(), BitPacked::id(), execute_parent_kernel<FilterExecuteAdaptor<BitPackedFilter>>());
}

}  // namespace tarnel::fastlanes
