/*
 * Provides a childless placeholder for the row count, which has to be replaced before execution.
 * contains_row_count detects it in a lazy array tree and substitute_row_count swaps it for a given
 * array. Both descend only through scalar function nodes, so other encodings are treated as
 * leaves.
 */
#include "tarnel/array/scalar_fn/fns/row_count/row_count.hpp"

#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

bool is_placeholder(const ArrayRef& array) {
  const ScalarFnData* data = array.data_if<ScalarFn>();
  return data != nullptr && data->scalar_fn.is<RowCountFn>();
}

}  // namespace

Id RowCountFn::id() {
  static constinit IdCell cell{"tarnel.row_count"};
  return Id::intern_static(cell);
}

ChildName RowCountFn::child_name(const Options&, size_t) {
  TN_UNREACHABLE("RowCount has arity 0");
}

TarnelResult<ArrayRef> RowCountFn::execute(const Options&, const ExecutionArgs&, ExecutionCtx&) {
  return TarnelError::other("RowCount must be substituted before evaluation");
}

Expression row_count_expr() {
  return tarnel_expect(Expression::try_new_leaf(make_scalar_fn<RowCountFn>()), "Failed to create expression");
}

bool contains_row_count(const ArrayRef& array) {
  if (array.data_if<ScalarFn>() == nullptr) return false;
  if (is_placeholder(array)) return true;
  for (const ArrayRef& child : array.slots()) {
    if (!child) tarnel_expect_failed("ScalarFnArray child slot");
    if (contains_row_count(child)) return true;
  }
  return false;
}

// The replacement must match the placeholder in length and type, because the parents are put back
// without being checked again. It is inserted at each placeholder found.
TarnelResult<ArrayRef> substitute_row_count(ArrayRef array, const ArrayRef& replacement) {
  if (is_placeholder(array)) {
    if (replacement.len() != array.len()) {
      return TarnelError::other(fmt::format("RowCount replacement length {} does not match scope length {}",
                                            replacement.len(), array.len()));
    }
    if (replacement.dtype() != array.dtype()) {
      return TarnelError::other(fmt::format("RowCount replacement dtype {} does not match scope dtype {}",
                                            replacement.dtype(), array.dtype()));
    }
    return replacement;
  }
  if (array.data_if<ScalarFn>() == nullptr) return array;
  const size_t nslots = array.slots().size();
  for (size_t i = 0; i < nslots; ++i) {
    // The child is taken out of its slot, rewritten and put back before the next slot is handled.
    // Between these steps array is moved from and must not be read, which is why the slot count is
    // taken earlier.
    auto [parent, child] = std::move(array).take_slot_unchecked(i);
    TN_ASSIGN_OR_RETURN(ArrayRef substituted, substitute_row_count(std::move(child), replacement));
    TN_ASSIGN_OR_RETURN(array, std::move(parent).put_slot_unchecked(i, std::move(substituted)));
  }
  return array;
}

}  // namespace tarnel
