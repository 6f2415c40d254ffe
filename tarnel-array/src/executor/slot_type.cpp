#include "slot_type.hpp"

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"

namespace tarnel::executor_detail {

namespace {

// Whether `wide`, equal to `narrow` but for nullability, admits a null
// wherever `narrow` does, at every level (a struct's fields, a list's
// elements, an extension's storage).
bool admits_nulls_of(const DType& wide, const DType& narrow) {
  if (narrow.is_nullable() && !wide.is_nullable()) return false;
  switch (wide.kind()) {
    case DTypeKind::List:
    case DTypeKind::FixedSizeList:
      return admits_nulls_of(wide.element_type(), narrow.element_type());
    case DTypeKind::Struct: {
      const StructFields& wide_fields = wide.as_struct_fields();
      const StructFields& narrow_fields = narrow.as_struct_fields();
      for (size_t i = 0; i < wide_fields.size(); ++i) {
        const std::optional<DType> w = wide_fields.field_by_index(i);
        const std::optional<DType> n = narrow_fields.field_by_index(i);
        if (!w || !n || !admits_nulls_of(*w, *n)) return false;
      }
      return true;
    }
    case DTypeKind::Extension:
      return admits_nulls_of(wide.as_extension()->storage_dtype(), narrow.as_extension()->storage_dtype());
    default:
      return true;
  }
}

}  // namespace

TarnelResult<ArrayRef> in_slot_type(ArrayRef executed, const DType& slot, ExecutionCtx& ctx) {
  const DType& dtype = executed.dtype();
  if (dtype == slot || !dtype.eq_ignore_nullability(slot) || !admits_nulls_of(slot, dtype)) return executed;
  return cast_to(executed, slot, &ctx.session());
}

}  // namespace tarnel::executor_detail
