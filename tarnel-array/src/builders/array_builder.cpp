#include "tarnel/array/builders/array_builder.hpp"

namespace tarnel {

void ArrayBuilder::append_nulls(uint64_t n) {
  if (!dtype().is_nullable()) {
    tarnel_panic(TarnelError::other(fmt::format("cannot append nulls to a non-nullable {} builder", dtype())));
  }
  append_nulls_unchecked(n);
}

void ArrayBuilder::append_defaults(uint64_t n) {
  if (dtype().is_nullable()) {
    append_nulls_unchecked(n);
  } else {
    append_zeros(n);
  }
}

TarnelResult<void> ArrayBuilder::set_validity(const Mask& validity) {
  set_validity_unchecked(validity);
  return ok();
}

TarnelResult<void> ArrayBuilder::append_list_array(const ArrayRef& array, ExecutionCtx&) {
  return TarnelError::other(fmt::format("cannot append a List array of dtype {} to a {} builder", array.dtype(), dtype()));
}

TarnelResult<void> ArrayBuilder::append_listview_array(const ArrayRef& array, ExecutionCtx&) {
  return TarnelError::other(
      fmt::format("cannot append a ListView array of dtype {} to a {} builder", array.dtype(), dtype()));
}

}  // namespace tarnel
