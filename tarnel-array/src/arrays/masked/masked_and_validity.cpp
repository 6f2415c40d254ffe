// Lays a validity over a canonical array: each form is rebuilt over its own
// buffers and children with the two validities combined, nothing copied.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"

namespace tarnel {

namespace {

// Valid where both are; the result always admits nulls.
TarnelResult<Validity> combine(const ArrayRef& array, Validity given) {
  // The array's own validity is read first and then combined with the given one. With own rows
  // valid, null, valid and given rows valid, valid, null, only the first row stays valid.
  TN_ASSIGN_OR_RETURN(Validity own, array.validity());
  TN_ASSIGN_OR_RETURN(Validity both, Validity::and_(std::move(own), std::move(given)));
  // NonNullable would give the rebuilt array a type without nulls. It is widened to AllValid, so
  // the result is nullable even when no row is null.
  if (both.kind() == Validity::Kind::NonNullable) return Validity::all_valid();
  return both;
}

// An extension array keeps its nulls in its storage, so the mask goes there and the extension is
// wrapped around the result. The storage is executed first because canonical_and_validity takes
// canonical forms only; that call recurses when the storage is itself an extension.
TarnelResult<ArrayRef> and_extension(const ExtensionArray& ext, Validity validity, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Canonical storage, Canonical::execute(ext.storage(), ctx));
  TN_ASSIGN_OR_RETURN(Canonical masked, canonical_and_validity(std::move(storage), std::move(validity), ctx));
  ArrayRef masked_storage = std::move(masked).into_array();
  const Nullability n = masked_storage.dtype().nullability();
  ExtDTypeRef dtype = ext.ext_dtype();
  // The extension type carries its storage type, and the two must agree on nullability. Storage
  // that went in non-nullable comes back nullable, and the type is rebuilt to follow; otherwise it
  // is reused as it is.
  if (dtype->storage_dtype().nullability() != n) dtype = dtype->with_nullability(n);
  return ExtensionArray::make(std::move(dtype), std::move(masked_storage));
}

// The nulls go into the core storage, which may hold nulls of its own, and
// into the shredded child, so that whichever of the two answers a row sees them.
TarnelResult<ArrayRef> and_variant(const VariantArray& variant, Validity validity, ExecutionCtx& ctx) {
  const ArrayRef& core = variant.core_storage();
  TN_ASSIGN_OR_RETURN(Validity core_validity, core.validity());
  // Kept aside before the switch, since one branch moves the validity into the new core while the
  // shredded child still needs it below.
  const Validity for_shredded = validity;
  ArrayRef new_core;
  switch (core_validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: {
      // A core without nulls needs no merging: wrapping it in a masked node adds the validity and
      // leaves the core as it is.
      TN_ASSIGN_OR_RETURN(new_core, MaskedArray::try_new(core, std::move(validity), ctx));
      break;
    }
    case Validity::Kind::AllInvalid:
      // Every row is null already, and combining can only take validity away.
      new_core = core;
      break;
    case Validity::Kind::Array: {
      // mask_array wants a bool array of the rows to keep. A validity that is not an array becomes
      // a constant: false for AllInvalid, true for the other kinds.
      ArrayRef keep = validity.is_array() ? validity.array()
                                          : ConstantArray::new_bool(validity.kind() != Validity::Kind::AllInvalid,
                                                                    core.len());
      // This core has null rows of its own, so the mask is applied as an operation on it instead
      // of a masked node laid around it.
      TN_ASSIGN_OR_RETURN(new_core, mask_array(core, std::move(keep), &ctx.session()));
      break;
    }
  }
  ArrayRef shredded;
  // Without a shredded child the empty reference is passed on, and the variant is rebuilt with its
  // core alone.
  if (variant.shredded()) {
    TN_ASSIGN_OR_RETURN(Canonical typed, Canonical::execute(variant.shredded(), ctx));
    TN_ASSIGN_OR_RETURN(Canonical masked, canonical_and_validity(std::move(typed), for_shredded, ctx));
    shredded = std::move(masked).into_array();
  }
  return VariantArray::try_new(std::move(new_core), std::move(shredded));
}

}  // namespace

// Tries the forms that keep their validity beside their buffers or children, and rebuilds the one
// that matches. It takes no context and executes nothing, which lets fold_masked_parent use it as
// a rewrite. Extension, variant and null arrays get an empty result, not an error.
TarnelResult<std::optional<ArrayRef>> flat_and_validity(const ArrayRef& array, Validity validity) {
  if (const std::optional<BoolArray> bools = BoolArray::from_array(array)) {
    TN_ASSIGN_OR_RETURN(Validity combined, combine(array, std::move(validity)));
    return std::optional<ArrayRef>(
        tarnel_expect(BoolArray::try_new(bools->bit_buffer(), std::move(combined)), "Failed to create BoolArray")
            .into_array());
  }
  if (const std::optional<PrimitiveArray> prim = PrimitiveArray::from_array(array)) {
    TN_ASSIGN_OR_RETURN(Validity combined, combine(array, std::move(validity)));
    return std::optional<ArrayRef>(
        PrimitiveArray::new_from_buffer_handle(prim->buffer(), prim->data().ptype, std::move(combined)).into_array());
  }
  if (const std::optional<VarBinViewArray> views = VarBinViewArray::from_array(array)) {
    TN_ASSIGN_OR_RETURN(Validity combined, combine(array, std::move(validity)));
    // This constructor takes the type apart from the validity, so the type has to be made nullable
    // here to match the combined validity.
    return std::optional<ArrayRef>(VarBinViewArray::new_handle_unchecked(views->views_handle(), views->buffers(),
                                                                         views->dtype().as_nullable(),
                                                                         std::move(combined))
                                       .into_array());
  }
  if (const DecimalData* decimal = array.data_if<Decimal>()) {
    TN_ASSIGN_OR_RETURN(Validity combined, combine(array, std::move(validity)));
    return std::optional<ArrayRef>(DecimalArray::new_unchecked_from_byte_buffer(
        decimal->values, decimal->values_type, decimal->decimal_dtype, combined));
  }
  if (const std::optional<ListViewArray> view = ListViewArray::from_array(array)) {
    TN_ASSIGN_OR_RETURN(Validity combined, combine(array, std::move(validity)));
    // Only rows turn null; the windows stay as they lay.
    return std::optional<ArrayRef>(ListViewArray::new_unchecked(view->elements(), view->offsets(), view->sizes(),
                                                                std::move(combined), view->is_zero_copy_to_list())
                                       .into_array());
  }
  if (array.is<FixedSizeList>()) {
    TN_ASSIGN_OR_RETURN(Validity combined, combine(array, std::move(validity)));
    // The row count is passed along because it cannot be worked out from the elements when
    // list_size is 0: there are then no elements, however many rows there are.
    return std::optional<ArrayRef>(FixedSizeListArray::new_unchecked(
        FixedSizeListArray::elements(array), FixedSizeListArray::list_size(array), std::move(combined), array.len()));
  }
  if (const std::optional<StructArray> st = StructArray::from_array(array)) {
    TN_ASSIGN_OR_RETURN(Validity combined, combine(array, std::move(validity)));
    // The nulls are laid on the struct's own rows and the fields are handed over unchanged. The
    // length goes along explicitly, as a struct with no fields has no child to take it from.
    return std::optional<ArrayRef>(
        StructArray::new_unchecked_with_fields(st->fields(), st->struct_fields(), st->len(), std::move(combined)));
  }
  return std::optional<ArrayRef>();
}

// Replaces a masked node over a flat child by that child with the node's validity merged in. Slot
// 0 is the masked child; slot 1 holds the node's validity, whose bools must not be masked by
// themselves.
TarnelResult<std::optional<ArrayRef>> fold_masked_parent(const ArrayRef& child, const ArrayRef& parent, size_t slot) {
  if (slot != 0 || !parent.is<Masked>()) return std::optional<ArrayRef>();
  return flat_and_validity(child, MaskedArray::from_array(parent)->validity());
}

TarnelResult<Canonical> canonical_and_validity(Canonical canonical, Validity validity, ExecutionCtx& ctx) {
  // Read before the canonical array is moved from on the next line.
  const CanonicalKind kind = canonical.kind();
  ArrayRef array = std::move(canonical).into_array();
  ArrayRef result;
  switch (kind) {
    case CanonicalKind::Null:
      // All rows are null already, so the validity has nothing to change.
      return Canonical::try_from_array(array).value();
    case CanonicalKind::Extension: {
      TN_ASSIGN_OR_RETURN(result, and_extension(*ExtensionArray::from_array(array), std::move(validity), ctx));
      break;
    }
    case CanonicalKind::Variant: {
      TN_ASSIGN_OR_RETURN(result, and_variant(*VariantArray::from_array(array), std::move(validity), ctx));
      break;
    }
    default: {
      TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> flat, flat_and_validity(array, std::move(validity)));
      // An empty answer means that no flat form matched, which becomes an error here because the
      // caller needs a canonical array back.
      if (!flat) return TarnelError::not_implemented("Canonical::and_validity", std::string(canonical_kind_name(kind)));
      result = std::move(*flat);
    }
  }
  // Each branch rebuilds the form it was given, so the conversion back is expected to succeed.
  return tarnel_expect(Canonical::try_from_array(result), "masked canonical array is canonical");
}

}  // namespace tarnel
