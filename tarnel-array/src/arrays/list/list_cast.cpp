/*
 * Plugs the offset-based list into the shared element cast by saying which targets it takes, where
 * its elements are and how to put a list back together. Casting gets an execution context, while
 * the reduce form, used by the parent rule of the encoding, has to do without.
 */
#include "tarnel/array/arrays/list/list_cast.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include "arrays/list/list_elements_cast.hpp"
#include "tarnel/array/arrays/list/list.hpp"

namespace tarnel {

namespace {

struct ListElements {
  using Encoding = List;
  static constexpr std::string_view name = "List";
  static bool accepts(const ArrayRef&, const DType& target) { return target.is_list(); }
  static const ArrayRef& elements(const ArrayRef& array) { return array.slots()[0]; }
  // The old offsets can be reused unchecked because a cast keeps the number and order of the
  // elements.
  static ArrayRef rebuild(const ArrayRef& array, ArrayRef elements, Validity validity) {
    return ListArray::new_unchecked(std::move(elements), ListArray::from_array(array)->offsets(), std::move(validity))
        .into_array();
  }
};

using ListCast = list_cast_detail::ElementsCast<ListElements>;

}  // namespace

TarnelResult<std::optional<ArrayRef>> list_cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
  return ListCast::cast(array, target, ctx);
}

TarnelResult<std::optional<ArrayRef>> list_reduce_cast(const ArrayRef& array, const DType& target) {
  return ListCast::reduce_cast(array, target);
}

void register_list_cast(const EncodingTables& tables) { ListCast::register_kernels(tables); }

}  // namespace tarnel
