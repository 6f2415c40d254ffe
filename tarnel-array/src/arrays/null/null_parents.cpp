// Every row of a null array is null: a slice, filter or take is another null
// array, a cast a null constant, and a mask leaves it as it is.
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {

namespace {

TarnelResult<std::optional<ArrayRef>> slice_nulls(const ArrayRef&, uint64_t start, uint64_t end) {
  return std::optional<ArrayRef>(NullArray::make(end - start));
}

TarnelResult<std::optional<ArrayRef>> filter_nulls(const ArrayRef&, const Mask& mask) {
  return std::optional<ArrayRef>(NullArray::make(mask.true_count()));
}

// Every index is checked here, before the dictionary executes: its own
// execution over null values does not read the codes. A rule takes no
// context, so codes in another encoding execute with the library's session.
TarnelResult<std::optional<ArrayRef>> take_nulls(const ArrayRef& child, const ArrayRef& codes) {
  if (const std::optional<PrimitiveArray> indices = PrimitiveArray::from_array(codes)) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, NullArray::take_primitive(child, *indices));
    return std::optional<ArrayRef>(std::move(taken));
  }
  ExecutionCtx ctx(array_library_session());
  TN_ASSIGN_OR_RETURN(ArrayRef taken, NullArray::take(child, codes, ctx));
  return std::optional<ArrayRef>(std::move(taken));
}

TarnelResult<ArrayRef> mask_nulls(const ArrayRef& child, const ArrayRef&) { return child; }

}  // namespace

TarnelResult<std::optional<ArrayRef>> Null::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                          size_t slot) {
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_nulls);
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_nulls);
  if (parent.is<Dict>()) return adaptor_detail::reduce_take_parent(child, parent, slot, &take_nulls);
  if (parent.encoding_id() == CastFn::id()) return reduce_cast_parent<Null>(child, parent, &NullArray::cast);
  if (parent.is<ScalarFn>()) return reduce_mask_parent(child, parent, slot, &mask_nulls);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
