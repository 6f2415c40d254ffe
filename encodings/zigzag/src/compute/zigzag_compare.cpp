// Comparisons and between of a zig-zag array with constants. Over a
// bit-packed child the packed images are unpacked, decoded and tested a
// block at a time, the values never stored; over any other child the kernels
// decline and the values are decoded, then compared.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar_fn/fns/between/between_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <tarnel/fastlanes/bitpacked.hpp>

#include "tarnel/zigzag/zigzag.hpp"

namespace tarnel::zigzag {

namespace {

std::optional<fastlanes::BitPackedArray> packed_images(const ArrayRef& array) {
  return fastlanes::BitPackedArray::from_array(ZigZagArray::from_array(array)->encoded());
}

struct ZigZagCompare {
  using Encoding = ZigZag;
  static constexpr std::string_view name = "ZigZag";
  static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx& ctx) {
    const std::optional<fastlanes::BitPackedArray> packed = packed_images(array);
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
    const std::optional<fastlanes::BitPackedArray> packed = packed_images(array);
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
