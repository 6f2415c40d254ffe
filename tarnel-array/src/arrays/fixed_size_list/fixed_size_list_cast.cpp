// Cast of fixed-size list arrays: the elements are cast lazily and the
// validity kept. Only a target of the same list size is this rule's: any
// other declines, so the parent never gets a replacement of another type.
#include "arrays/list/list_elements_cast.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"

namespace tarnel {

namespace {

struct FixedSizeListElements {
  using Encoding = FixedSizeList;
  static constexpr std::string_view name = "FixedSizeList";
  static bool accepts(const ArrayRef& array, const DType& target) {
    return target.is_fixed_size_list() && target.list_size() == FixedSizeListArray::list_size(array);
  }
  static const ArrayRef& elements(const ArrayRef& array) { return FixedSizeListArray::elements(array); }
  static ArrayRef rebuild(const ArrayRef& array, ArrayRef elements, Validity validity) {
    return FixedSizeListArray::rebuild(array, std::move(elements), std::move(validity));
  }
};

using FixedSizeListCast = list_cast_detail::ElementsCast<FixedSizeListElements>;

}  // namespace

TarnelResult<std::optional<ArrayRef>> FixedSizeListArray::cast(const ArrayRef& array, const DType& target) {
  return FixedSizeListCast::reduce_cast(array, target);
}

void register_fixed_size_list_cast(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), FixedSizeList::id(),
                        registered_execute_parent_kernel<FixedSizeList, CastExecuteAdaptor<FixedSizeListCast>>());
}

}  // namespace tarnel
