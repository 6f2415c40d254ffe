// The operation bodies that every builder kind shares.
#include "tarnel/array/builders/array_builder.hpp"

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

void ArrayBuilder::append_nulls(uint64_t n) {
  // Checked before the unchecked call, so a refused append adds no rows.
  if (!dtype().is_nullable()) tarnel_stop(fmt::format("tried to append {} nulls to a non-nullable array builder", n));
  append_nulls_unchecked(n);
}

void ArrayBuilder::append_defaults(uint64_t n) {
  // The default of a nullable type is null, not zero.
  if (dtype().is_nullable()) {
    append_nulls(n);
  } else {
    append_zeros(n);
  }
}

TarnelResult<void> ArrayBuilder::set_validity(const Mask& validity) {
  // A non-nullable builder ignores the mask, even one of the wrong length or with nulls in it.
  if (!dtype().is_nullable()) return ok();
  // The mask covers all rows appended so far, not just the latest ones, so it needs one entry for
  // each.
  assert_eq(validity.len(), len());
  set_validity_unchecked(validity);
  return ok();
}

Canonical ArrayBuilder::finish_into_canonical() {
  return tarnel_expect(Canonical::try_from_array(finish()), "builders finish into canonical arrays");
}

// This version appends nothing and fails with both types in the message.
TarnelResult<void> ArrayBuilder::append_list_array(const ArrayRef& array, ExecutionCtx&) {
  return TarnelError::other(fmt::format("cannot append a List array of dtype {} to a {} builder", array.dtype(), dtype()));
}

TarnelResult<void> ArrayBuilder::append_listview_array(const ArrayRef& array, ExecutionCtx&) {
  return TarnelError::other(
      fmt::format("cannot append a ListView array of dtype {} to a {} builder", array.dtype(), dtype()));
}

}  // namespace tarnel
