// The masked encoding: construction with its checks, validity from slot 1,
// the parent rules that keep the masked form, and the execution step.
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/array/slot_names.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// Stop test handed to execute_slot: the child has been executed far enough once it is canonical,
// the form Masked::execute needs to go on.
bool canonical_done(const ArrayRef& a) { return a.is_canonical(); }

// The result refers into the array's own slots, so the array must outlive it.
const ArrayRef& child_slot(const ArrayRef& array) {
  TN_ASSERT(array.slots().size() >= 2, "MaskedSlots slot count");
  const ArrayRef& child = array.slots()[0];
  TN_ASSERT(static_cast<bool>(child), "MaskedSlots child slot");
  return child;
}

// Reads back what to_slot stored in over_valid_child, so the two must change together. The dtype
// supplies the nullability, which the slot is not asked for.
Validity stored_validity(const ArrayRef& array) {
  TN_ASSERT(array.slots().size() >= 2, "MaskedSlots slot count");
  return Validity::from_slot(array.slots()[1], array.dtype().nullability());
}

// This wrapper and those for filter and take give the methods the signature the parent adaptors
// call. They dereference from_array without a test, so the child must be a masked array.
TarnelResult<std::optional<ArrayRef>> slice_masked(const ArrayRef& child, uint64_t start, uint64_t end) {
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, MaskedArray::from_array(child)->slice(start, end));
  return std::optional<ArrayRef>(std::move(sliced));
}

TarnelResult<std::optional<ArrayRef>> filter_masked(const ArrayRef& child, const Mask& mask) {
  TN_ASSIGN_OR_RETURN(ArrayRef kept, MaskedArray::from_array(child)->filter(mask));
  return std::optional<ArrayRef>(std::move(kept));
}

// The indices with every null entry replaced by 0 (lazily), so that taking
// the child at them keeps it free of nulls (the null rows come from the validity).
TarnelResult<ArrayRef> nulls_to_zero(const ArrayRef& indices) {
  TN_ASSIGN_OR_RETURN(Validity v, indices.validity());
  // Without nulls the indices pass through unwrapped. Otherwise 3, null, 1 becomes 3, 0, 1, where
  // the 0 is a mere placeholder whose value the result's validity hides.
  if (v.kind() == Validity::Kind::NonNullable || v.kind() == Validity::Kind::AllValid) return indices;
  return fill_null_array(indices, Scalar::zero_value(indices.dtype().as_nonnullable()));
}

// The stored validity at `indices`, a null index giving a null row; built
// lazily for whoever reads it.
TarnelResult<Validity> take_validity(const Validity& rows, const ArrayRef& indices) {
  // A uniform validity has no rows to look up. All null stays all null whatever the indices are;
  // otherwise a result row is null just where its index is.
  if (!rows.is_array()) {
    if (rows.kind() == Validity::Kind::AllInvalid) return Validity::all_invalid();
    TN_ASSIGN_OR_RETURN(Validity v, indices.validity());
    return v.kind() == Validity::Kind::NonNullable ? Validity::all_valid() : std::move(v);
  }
  return rows.take(indices);
}

TarnelResult<std::optional<ArrayRef>> take_masked(const ArrayRef& child, const ArrayRef& indices) {
  TN_ASSIGN_OR_RETURN(ArrayRef taken, MaskedArray::from_array(child)->take(indices));
  return std::optional<ArrayRef>(std::move(taken));
}

// A mask over a masked array: the two validities fold into one mask over the child.
TarnelResult<std::optional<ArrayRef>> mask_masked(const ArrayRef& child, const ArrayRef& parent, size_t slot) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> mask, mask_parent_argument(parent, slot));
  // Empty when the parent offers no mask for this slot; reduce_parent then goes on to its other
  // tests.
  if (!mask) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef masked, MaskedArray::from_array(child)->mask(*mask));
  return std::optional<ArrayRef>(std::move(masked));
}

// A validity as the boolean array the canonical constructors take (none stays none).
Validity nullable(Validity v) { return v.kind() == Validity::Kind::NonNullable ? Validity::all_valid() : v; }

}  // namespace

Id Masked::id() {
  static constinit IdCell cell{"tarnel.masked"};
  return Id::intern_static(cell);
}

// The array's dtype must be the child's made nullable, so an i32 child and a nullable i32 child
// both fit a nullable i32 array, and a non-nullable array dtype is refused. Nulls in the child are
// not looked for here; try_new does that, as it has a context to compute with.
TarnelResult<void> Masked::validate(const Data&, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  TN_ASSERT(!slots.empty(), "masked slot index 0 < slot count");
  const ArrayRef& child = slots[0];
  if (!child) return TarnelError::other("MaskedArray child slot must be present");
  if (child.len() != len) return TarnelError::other("MaskedArray child length mismatch");
  if (!(child.dtype().as_nullable() == dtype)) {
    return TarnelError::other("MaskedArray dtype does not match child and validity");
  }
  return ok();
}

TarnelResult<Validity> Masked::validity(const Data&, const ArrayRef& array) { return stored_validity(array); }

// The validity slot plays no part here: the result is the child's value, widened to nullable to
// match the array's dtype.
TarnelResult<Scalar> Masked::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Scalar value, child_slot(array).scalar_at(index, ctx));
  return std::move(value).into_nullable();
}

std::string Masked::slot_name(const Data&, size_t slot) {
  // The order follows the slot numbers that child_slot and stored_validity read.
  static constexpr std::string_view kNames[] = {"child", "validity"};
  return fixed_slot_name(kNames, slot);
}

// Here child is the masked array itself and slot is its place in the parent. The selecting rules
// move the parent's work onto the child and the validity separately; an empty optional means no
// rule applied.
TarnelResult<std::optional<ArrayRef>> Masked::reduce_parent(const Data&, const ArrayRef& child,
                                                            const ArrayRef& parent, size_t slot) {
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_masked);
  // ScalarFn covers functions other than mask, so the id has to match too.
  if (parent.is<ScalarFn>() && parent.encoding_id() == MaskFn::id()) {
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> folded, mask_masked(child, parent, slot));
    if (folded) return folded;
  }
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_masked);
  if (parent.is<Dict>()) return adaptor_detail::reduce_take_parent(child, parent, slot, &take_masked);
  return std::optional<ArrayRef>();
}

TarnelResult<ExecutionStep> Masked::execute(ArrayRef array, ExecutionCtx& ctx) {
  const ArrayRef& child = child_slot(array);
  // The array is handed back with a request to execute slot 0, and the work below happens in a
  // call that finds the child canonical.
  if (!child.is_canonical()) return ExecutionStep::execute_slot(std::move(array), 0, &canonical_done);
  Validity validity = stored_validity(array);
  // When every row is null the child's values no longer matter, so a constant null replaces them
  // and the merge is skipped.
  if (validity.kind() == Validity::Kind::AllInvalid) {
    return ExecutionStep::finished(ConstantArray::make(Scalar::null(array.dtype().as_nullable()), array.len()));
  }
  // The optional from try_from_array is dereferenced untested; the is_canonical check above is
  // what it relies on.
  TN_ASSIGN_OR_RETURN(Canonical masked,
                      canonical_and_validity(*Canonical::try_from_array(child), std::move(validity), ctx));
  return ExecutionStep::finished(std::move(masked).into_array());
}

// child_all_valid is the caller's word: try_new computes it, while over_valid_child passes true.
TarnelResult<void> MaskedArray::validate(uint64_t len, bool child_all_valid, const Validity& validity) {
  if (validity.kind() == Validity::Kind::NonNullable) {
    return TarnelError::other(fmt::format("MaskedArray must have nullable validity, got {}", validity.to_string()));
  }
  // Nulls are reported from slot 1 alone, so a null inside the child would go unseen by
  // validity().
  if (!child_all_valid) return TarnelError::other("MaskedArray children must not have nulls");
  // Only an array validity has a length to compare; the uniform kinds fit any number of rows.
  if (validity.is_array() && validity.array().len() != len) {
    return TarnelError::other("Validity must be the same length as a MaskedArray's child");
  }
  return ok();
}

// Entry for a child whose nulls are not known beforehand; finding out may mean computing its
// validity, hence the context.
TarnelResult<ArrayRef> MaskedArray::try_new(ArrayRef child, Validity validity, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(bool all_valid, child.all_valid(ctx));
  TN_TRY(validate(child.len(), all_valid, validity));
  return MaskedArray::over_valid_child(std::move(child), std::move(validity));
}

// Also the rows that slices, filters and takes pick of such a child.
TarnelResult<ArrayRef> MaskedArray::over_valid_child(ArrayRef child, Validity validity) {
  // The dtype and length are read first because the child is moved into the slots below.
  DType dtype = child.dtype().as_nullable();
  const uint64_t len = child.len();
  TN_TRY(validate(len, /*child_all_valid=*/true, validity));
  ArrayRef validity_slot = validity.to_slot(len);
  return tarnel::into_array(ArrayParts<Masked>{MaskedData{}, std::move(dtype), len,
                                               ArraySlots{std::move(child), std::move(validity_slot)}, std::nullopt});
}

std::optional<MaskedArray> MaskedArray::from_array(ArrayRef array) {
  if (!array.is<Masked>()) return std::nullopt;
  return MaskedArray(std::move(array));
}

const ArrayRef& MaskedArray::child() const { return child_slot(array_); }

Validity MaskedArray::validity() const { return stored_validity(array_); }

// Both parts are cut by the same bounds, so each value stays beside its own validity bit.
TarnelResult<ArrayRef> MaskedArray::slice(uint64_t start, uint64_t stop) const {
  TN_ASSIGN_OR_RETURN(ArrayRef child_rows, child().slice(start, stop));
  TN_ASSIGN_OR_RETURN(Validity rows, slice_validity(validity(), start, stop));
  return MaskedArray::over_valid_child(std::move(child_rows), std::move(rows));
}

TarnelResult<ArrayRef> MaskedArray::filter(const Mask& mask) const {
  Validity rows = validity();
  // A uniform validity holds for any choice of rows, so only an array is filtered. With mask
  // 1,0,1, validity 1,1,0 becomes 1,0 beside the child's first and third values.
  if (rows.is_array()) {
    TN_ASSIGN_OR_RETURN(ArrayRef kept, rows.array().filter(mask));
    rows = Validity::from_array(std::move(kept));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef child_rows, child().filter(mask));
  return MaskedArray::over_valid_child(std::move(child_rows), std::move(rows));
}

// Gives a mask function over the bare child, not another masked array. Passing child() and not
// array_ is what avoids stacking one mask on another. A row stays valid only if both agree: own
// 1,1,0 with mask 1,0,1 leaves 1,0,0.
TarnelResult<ArrayRef> MaskedArray::mask(const ArrayRef& mask) const {
  TN_ASSIGN_OR_RETURN(Validity own, array_.validity());
  TN_ASSIGN_OR_RETURN(Validity both, Validity::and_(std::move(own), Validity::from_array(mask)));
  const uint64_t len = array_.len();
  return ScalarFnArray::new_mask(len, {child(), both.to_array(len)});
}

TarnelResult<ArrayRef> MaskedArray::take(const ArrayRef& indices) const {
  TN_ASSIGN_OR_RETURN(ArrayRef safe_indices, nulls_to_zero(indices));
  TN_ASSIGN_OR_RETURN(ArrayRef child_rows, child().take(safe_indices));
  // The validity gets the original indices, not the filled ones, since a null replaced by 0 would
  // otherwise take on the validity of row 0.
  TN_ASSIGN_OR_RETURN(Validity rows, take_validity(validity(), indices));
  // A NonNullable outcome is turned into AllValid first, because validate refuses NonNullable.
  return MaskedArray::over_valid_child(std::move(child_rows), nullable(std::move(rows)));
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Masked>;

}  // namespace tarnel
