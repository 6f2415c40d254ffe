#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {

// The lazy form (the function's validity expression over literal and array
// leaves of the children, or is_not_null of it) needs the literal, array and
// is_not_null functions; until they exist, the validity of the computed values.
TarnelResult<Validity> ScalarFn::validity(const Data&, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  ExecutionCtx ctx(array_library_session());
  TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(array, ctx));
  return canonical.validity();
}

}  // namespace tarnel
