// Take from a bit-packed array: each taken row is read from its block alone;
// the patches and the validity are taken along.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/mask/mask.hpp>

#include "bitpacked_blocks.hpp"
#include "bitpacked_gather.hpp"
#include "bitpacked_registration.hpp"

namespace tarnel::fastlanes {

namespace {

template <class U, class I>
TarnelResult<BufferMut<U>> take_values(const BitPackedArray& array, std::span<const I> codes, const Mask& valid) {
  const uint64_t len = array.len();
  for (size_t k = 0; k < codes.size(); ++k) {
    if (!valid.all_true() && !valid.values()->bit_buffer().value(k)) continue;
    const bool negative = std::is_signed_v<I> && codes[k] < I{0};
    if (negative || static_cast<uint64_t>(codes[k]) >= len) {
      return TarnelError::out_of_bounds(static_cast<uint64_t>(codes[k]), 0, len);
    }
  }
  return gather::packed_values<U>(array, codes, [&](size_t k) {
    return valid.all_true() || valid.values()->bit_buffer().value(k);
  });
}

TarnelResult<std::optional<ArrayRef>> bitpacked_take(const ArrayRef& values, const ArrayRef& codes, ExecutionCtx& ctx) {
  const std::optional<BitPackedArray> array = BitPackedArray::from_array(values);
  if (!array || !codes.dtype().is_int()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(codes, ctx));
  TN_ASSIGN_OR_RETURN(Mask valid, indices.validity().to_logical(indices.len(), ctx));
  if (valid.all_false()) {
    return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(values.dtype().as_nullable()), codes.len()));
  }
  return match_each_unsigned_integer_ptype(ptype_to_unsigned(array->ptype()), [&]<class U>() -> TarnelResult<std::optional<ArrayRef>> {
    TN_ASSIGN_OR_RETURN(BufferMut<U> out, match_each_integer_ptype(indices.ptype(), [&]<class I>() {
                          return take_values<U, I>(*array, indices.as_slice<I>(), valid);
                        }));
    if (const std::optional<Patches> patches = array->patches()) {
      TN_ASSIGN_OR_RETURN(std::optional<Patches> taken, patches->take(indices.array(), ctx));
      if (taken) TN_TRY(blocks::write_patches<U>(out.as_mut_slice(), *taken, U{0}, ctx));
    }
    TN_ASSIGN_OR_RETURN(Validity validity, array->validity());
    TN_ASSIGN_OR_RETURN(Validity taken_validity, validity.take(indices.array(), ctx));
    return std::optional<ArrayRef>(PrimitiveArray::from_buffer_mut(std::move(out), std::move(taken_validity))
                                       .reinterpret_cast_(array->ptype())
                                       .into_array());
  });
}

struct BitPackedTake {
  using Encoding = BitPacked;
  static constexpr std::string_view name = "BitPacked";
  static constexpr auto take = &bitpacked_take;
};

}  // namespace

void register_bitpacked_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), BitPacked::id(), execute_parent_kernel<TakeExecuteAdaptor<BitPackedTake>>());
}

}  // namespace tarnel::fastlanes
