/*
 * Fills the nulls of a Bool array with a constant by one bitwise step over the value and validity
 * bits. The result stores no validity array; its nullability comes from the fill's dtype.
 */
#include "tarnel/array/arrays/bool/bool_fill_null.hpp"

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/optimizer/encoding_kernel.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null_adaptor.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_ops.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> bool_fill_null(const ArrayRef& array, const Scalar& fill, ExecutionCtx& ctx) {
  if (fill.is_null()) return TarnelError::other("Fill value must be non null");
  TN_ASSIGN_OR_RETURN(bool value, fill.try_into_bool());
  TN_ASSIGN_OR_RETURN(BoolArray bools, to_bool(array, ctx));
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  // Validities not backed by an array must be settled by the caller, so meeting one here is a
  // broken precondition and not an input error.
  if (!validity.is_array()) TN_UNREACHABLE("checked in entry point");
  // Executed to plain bits so it can be combined with the values. For values 1,0,1 and validity
  // 1,1,0, filling with true gives 1,0,1 and with false 1,0,0, whatever bit lay under the null.
  TN_ASSIGN_OR_RETURN(BoolArray valid, to_bool(validity.array(), ctx));
  // A null row reads the fill: set it for true (bits | nulls), clear it for false (bits & valid).
  BitBuffer bits = value ? bools.bit_buffer() | ~valid.bit_buffer() : bools.bit_buffer() & valid.bit_buffer();
  return std::optional<ArrayRef>(
      BoolArray::make(std::move(bits), Validity::from_nullability(fill.dtype().nullability())).into_array());
}

void register_bool_fill_null(const EncodingTables& tables) {
  tables.execute_parent(FillNullFn::id(), Bool::id(),
                        registered_execute_parent_kernel<Bool, FillNullExecuteAdaptor<EncodingKernel<Bool, &bool_fill_null>>>());
}

}  // namespace tarnel
