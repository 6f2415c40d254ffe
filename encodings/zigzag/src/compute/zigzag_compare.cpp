// Comparisons and between of a zig-zag array with constants. Over a
// bit-packed child (sliced or not) the packed images are unpacked, decoded and tested a
// block at a time, the values never stored; over any other child the kernels
// decline and the values are decoded, then compared.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar_fn/fns/between/between_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <tarnel/fastlanes/bitpacked.hpp>

#include "tarnel/zigzag/zigzag.hpp"

namespace tarnel::zigzag {

namespace {

// The bit-packed images, also behind a lazy slice (what a chunk of a larger
// segment is while its patches are not yet cut to its rows); none otherwise.
TarnelResult<std::optional<fastlanes::BitPackedArray>> packed_images(const ArrayRef& array, ExecutionCtx& ctx) {
  const ArrayRef& images = ZigZagArray::from_array(array)->encoded();
  if (std::optional<fastlanes::BitPackedArray> packed = fastlanes::BitPackedArray::from_array(images)) return packed;
  const std::optional<SliceArray> slice = SliceArray::from_array(images);
  if (!slice) return std::optional<fastlanes::BitPackedArray>();
  const std::optional<fastlanes::BitPackedArray> whole = fastlanes::BitPackedArray::from_array(slice->child());
  if (!whole) return std::optional<fastlanes::BitPackedArray>();
  TN_ASSIGN_OR_RETURN(ArrayRef cut, fastlanes::bitpacked_slice(*whole, slice->start(), slice->end(), ctx));
  return fastlanes::BitPackedArray::from_array(std::move(cut));
}

struct ZigZagCompare {
  using Encoding = ZigZag;
  static constexpr std::string_view name = "ZigZag";
  static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(const std::optional<fastlanes::BitPackedArray> packed, packed_images(array, ctx));
    if (!packed) return std::optional<ArrayRef>();
    return fastlanes::bitpacked_compare(*packed, other, op, ctx, fastlanes::PackedForm::ZigZag);
  }
};

struct ZigZagBetween {
  using Encoding = ZigZag;
  static constexpr std::string_view name = "ZigZag";
  static TarnelResult<std::optional<ArrayRef>> between(const ArrayRef& array, const ArrayRef& lower,
                                                       const ArrayRef& upper, const BetweenOptions& options,
                                                       ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(const std::optional<fastlanes::BitPackedArray> packed, packed_images(array, ctx));
    if (!packed) return std::optional<ArrayRef>();
    return fastlanes::bitpacked_between(*packed, lower, upper, options, ctx, fastlanes::PackedForm::ZigZag);
  }
};

}  // namespace

void register_zigzag_compare(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), ZigZag::id(),
                        registered_execute_parent_kernel<ZigZag, CompareExecuteAdaptor<ZigZagCompare>>());
  tables.execute_parent(BetweenFn::id(), ZigZag::id(),
                        registered_execute_parent_kernel<ZigZag, BetweenExecuteAdaptor<ZigZagBetween>>());
}

}  // namespace tarnel::zigzag
