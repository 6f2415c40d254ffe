// Cast of fixed-size list arrays: the elements are cast lazily and the
// validity kept. Only a target of the same list size is this rule's: any
// other declines, so the parent never gets a replacement of another type.
// The rule declines where the validity needs reading; the kernel reads it.
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> FixedSizeListArray::cast(const ArrayRef& array, const DType& target) {
  if (!target.is_fixed_size_list() || target.list_size() != list_size(array)) return std::optional<ArrayRef>();
  const Validity validity = FixedSizeListArray::validity(array);
  // Dropping nullability needs the rows' validity checked: the kernels' work, not a rule's.
  if (!target.is_nullable() && validity.kind() != Validity::Kind::NonNullable &&
      validity.kind() != Validity::Kind::AllValid) {
    return std::optional<ArrayRef>();
  }
  const ArrayRef& elements = FixedSizeListArray::elements(array);
  ArrayRef cast_elements = elements;
  if (!(elements.dtype() == target.element_type())) {
    TN_ASSIGN_OR_RETURN(cast_elements,
                        ScalarFnArray::try_new(make_scalar_fn<CastFn>(target.element_type()), {elements}));
  }
  Validity rows = target.is_nullable() ? Validity::from_nullability(Nullability::Nullable) : Validity::non_nullable();
  if (target.is_nullable() && validity.kind() != Validity::Kind::NonNullable) rows = validity;
  return std::optional<ArrayRef>(
      new_unchecked(std::move(cast_elements), target.list_size(), std::move(rows), array.len()));
}

namespace {

struct FixedSizeListCast {
  using Encoding = FixedSizeList;
  static constexpr std::string_view name = "FixedSizeList";
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    if (!target.is_fixed_size_list() || target.list_size() != FixedSizeListArray::list_size(array)) {
      return std::optional<ArrayRef>();
    }
    TN_ASSIGN_OR_RETURN(Validity validity,
                        FixedSizeListArray::validity(array).cast_nullability(target.nullability(), array.len(), ctx));
    TN_ASSIGN_OR_RETURN(ArrayRef elements, FixedSizeListArray::elements(array).cast(target.element_type()));
    return std::optional<ArrayRef>(
        FixedSizeListArray::new_unchecked(std::move(elements), target.list_size(), std::move(validity), array.len()));
  }
};

}  // namespace

void register_fixed_size_list_cast_kernels(const ArrayKernels& kernels) {
  kernels.register_execute_parent(kernel_key_hash(CastFn::id(), FixedSizeList::id()),
                                  execute_parent_kernel<CastExecuteAdaptor<FixedSizeListCast>>());
}

}  // namespace tarnel
