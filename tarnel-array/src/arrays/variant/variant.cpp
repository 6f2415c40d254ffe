// The variant encoding: construction with its checks, validity and values
// read through the core storage, and the empty form.
#include "tarnel/array/arrays/variant/variant.hpp"

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// Relies on validate having refused an array without core storage. The reference points into the
// array's own slots, so it must not outlive them.
const ArrayRef& core_slot(const ArrayRef& array) {
  TN_ASSERT(static_cast<bool>(array.slots()[0]), "validated variant core_storage slot");
  return array.slots()[0];
}

}  // namespace

Id Variant::id() {
  static constinit IdCell cell{"tarnel.variant"};
  return Id::intern_static(cell);
}

TarnelResult<void> Variant::validate(const Data&, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  // The count is checked before either slot is indexed, and the core's presence before its dtype
  // and length are read.
  if (slots.size() != 2) return TarnelError::other(fmt::format("VariantArray expects {} slots, got {}", 2, slots.size()));
  const ArrayRef& core = slots[0];
  if (!core) return TarnelError::other("VariantArray core_storage slot must be present");
  if (!dtype.is_variant()) return TarnelError::other(fmt::format("Expected Variant DType, got {}", dtype));
  if (!(core.dtype() == dtype)) {
    return TarnelError::other(
        fmt::format("VariantArray core_storage dtype {} does not match outer dtype {}", core.dtype(), dtype));
  }
  if (core.len() != len) {
    return TarnelError::other(
        fmt::format("VariantArray core_storage length {} does not match outer length {}", core.len(), len));
  }
  // The shredded slot may be empty. When present, only its length is checked here, not its dtype.
  if (slots[1] && slots[1].len() != len) {
    return TarnelError::other(
        fmt::format("VariantArray shredded length {} does not match outer length {}", slots[1].len(), len));
  }
  return ok();
}

// Nulls come from the core storage alone; a null in the shredded child does not make the row null,
// it only sends scalar_at to the core.
TarnelResult<Validity> Variant::validity(const Data&, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  return core_slot(array).validity();
}

TarnelResult<Scalar> Variant::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const ArrayRef& core = core_slot(array);
  TN_ASSIGN_OR_RETURN(bool valid, core.is_valid(index, ctx));
  // The core decides first: a row that is null there is null even if the shredded child holds a
  // value.
  if (!valid) return Scalar::null(array.dtype());
  const ArrayRef& shredded = array.slots()[1];
  if (!shredded) return core.scalar_at(index, ctx);
  TN_ASSIGN_OR_RETURN(Scalar typed, shredded.scalar_at(index, ctx));
  std::optional<Scalar> fallback;
  // A typed value that is neither null nor a struct, say the integer 5, is merged without a
  // fallback and saves reading the core. A null or a struct is handed over together with the
  // core's scalar for the same row.
  if (typed.is_null() || typed.dtype().is_struct()) {
    TN_ASSIGN_OR_RETURN(Scalar from_core, core.scalar_at(index, ctx));
    fallback = std::move(from_core);
  }
  return VariantArray::merge_scalars(typed, fallback, array.dtype());
}

std::string Variant::slot_name(const Data&, size_t slot) {
  // Valid slots are 0 and 1; any other index is a caller's error and panics instead of returning a
  // result.
  if (slot > 1) tarnel_panic(TarnelError::other(fmt::format("VariantArray slot_name index {} out of bounds", slot)));
  return slot == 0 ? "core_storage" : "shredded";
}

// ---- VariantArray ------------------------------------------------------------------

TarnelResult<ArrayRef> VariantArray::try_new(ArrayRef core, ArrayRef shredded) {
  if (!core.dtype().is_variant()) {
    return TarnelError::other(
        fmt::format("VariantArray core_storage dtype must be Variant, found {}", core.dtype()));
  }
  // Dtype and length are taken from the core before it is moved into the slots, so the outer array
  // cannot disagree with it. Only the shredded child's length can still differ.
  DType dtype = core.dtype();
  const uint64_t len = core.len();
  // A second handle to the core, kept because `core` is moved away below while its statistics are
  // still to be copied to the new array.
  ArrayRef source = core;
  ArrayParts<Variant> parts{EmptyArrayData{}, std::move(dtype), len, ArraySlots{std::move(core), std::move(shredded)},
                            std::nullopt};
  TN_ASSIGN_OR_RETURN(ArrayRef array, try_from_parts<Variant>(std::move(parts)));
  return array_detail::with_copied_stats(source, std::move(array));
}

// The core is a chunked array with no chunks, which has length 0 but still carries the dtype. A
// dtype that is not Variant is refused by try_new.
TarnelResult<ArrayRef> VariantArray::empty(const DType& dtype) {
  TN_ASSIGN_OR_RETURN(ArrayRef core, ChunkedArray::try_new({}, dtype));
  return try_new(std::move(core));
}

// Another encoding yields nullopt, not an error, so callers can use this as a test.
std::optional<VariantArray> VariantArray::from_array(ArrayRef array) {
  if (!array.is<Variant>()) return std::nullopt;
  return VariantArray(std::move(array));
}

const ArrayRef& VariantArray::core_storage() const { return core_slot(array_); }

// The encoding's table of operations, made once here.
template struct VTableAdapter<Variant>;

}  // namespace tarnel
