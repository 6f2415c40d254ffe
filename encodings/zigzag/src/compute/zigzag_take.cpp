// Take through a dictionary parent: the encoded child is taken with the same
// codes, and the result stays zig-zag encoded.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>

#include "tarnel/zigzag/zigzag.hpp"

namespace tarnel::zigzag {

namespace {

struct ZigZagTake {
  using Encoding = ZigZag;
  static constexpr std::string_view name = "ZigZag";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& array, const ArrayRef& codes, ExecutionCtx&) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, zigzag_take(array, codes));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

}  // namespace

TarnelResult<ArrayRef> zigzag_take(const ArrayRef& array, const ArrayRef& codes) {
  TN_ASSIGN_OR_RETURN(ArrayRef taken, ZigZagArray::from_array(array)->encoded().take(codes));
  return ZigZagArray::try_new(std::move(taken));
}

void register_zigzag_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), ZigZag::id(),
                        registered_execute_parent_kernel<ZigZag, TakeExecuteAdaptor<ZigZagTake>>());
}

}  // namespace tarnel::zigzag
