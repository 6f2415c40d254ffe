/*
 * Executes an array to canonical form and then brings its validity to canonical form too, which
 * the first step alone may leave encoded. A switch on the canonical kind takes the executed array
 * apart, treats validity and children, and builds a new array of the same kind from the pieces.
 * The two public functions share that switch and differ only in a flag that says whether children
 * are made canonical all the way down. Recursion runs through the public recursive entry, so
 * nested arrays pass through the same steps as the outermost one. Any failing step ends the whole
 * call with its error.
 */
#include "tarnel/array/canonical/canonical_validity.hpp"

#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"

#include "tarnel/array/array/vtable.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_from_parts.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/executor/execute.hpp"

namespace tarnel {

namespace {

// The array's own validity with an Array form executed to canonical form.
TarnelResult<Validity> canonical_validity(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  // Validity that is not held as an array has no encoding to execute, so it passes through
  // unchanged.
  if (!validity.is_array()) return validity;
  TN_ASSIGN_OR_RETURN(ArrayRef bits, execute_until_canonical(validity.array(), ctx));
  return Validity::from_array(std::move(bits));
}

// The same array with `validity` in its validity slot (slot 0 of the flat
// canonical encodings); values and other children untouched.
TarnelResult<ArrayRef> with_validity_slot(const ArrayRef& array, const Validity& validity) {
  ArraySlots slots = array.slots();
  TN_ASSERT(!slots.empty(), "canonical array has a validity slot");
  slots[0] = validity.to_slot(array.len());
  return array.vtable().with_slots(array, std::move(slots));
}

TarnelResult<Canonical> wrap(ArrayRef array) {
  std::optional<Canonical> canonical = Canonical::try_from_array(array);
  TN_ASSERT(canonical.has_value(), "a rebuilt canonical array stays canonical");
  return *std::move(canonical);
}

// The same array, of its own encoding, with every filled slot recursively canonical.
TarnelResult<ArrayRef> canonicalize_children(const ArrayRef& array, ExecutionCtx& ctx) {
  // An unfilled slot is skipped but keeps its place, since `with_slots` receives the children by
  // position. The array itself is not executed, so its encoding survives while its children lose
  // theirs.
  ArraySlots slots = array.slots();
  if (slots.empty()) return array;
  for (ArrayRef& slot : slots) {
    if (!slot) continue;
    TN_ASSIGN_OR_RETURN(Canonical child, to_canonical_recursive(std::move(slot), ctx));
    slot = std::move(child).into_array();
  }
  return array.vtable().with_slots(array, std::move(slots));
}

TarnelResult<Canonical> canonical_with_validity(ArrayRef array, ExecutionCtx& ctx, bool recursive) {
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
  // `canonical` must not be moved from while a case still reads `executed`, which is bound by
  // reference.
  const ArrayRef& executed = canonical.array();
  switch (canonical.kind()) {
    case CanonicalKind::Null:
      return canonical;
    case CanonicalKind::Struct: {
      // Struct nulls stay at the struct level: they are not merged into the fields' own validity.
      TN_ASSIGN_OR_RETURN(Validity validity, canonical_validity(executed, ctx));
      StructArray s = *StructArray::from_array(executed);
      std::vector<ArrayRef> fields = s.fields();
      if (recursive) {
        for (ArrayRef& f : fields) {
          TN_ASSIGN_OR_RETURN(Canonical field, to_canonical_recursive(std::move(f), ctx));
          f = std::move(field).into_array();
        }
      }
      // The length is passed explicitly because a struct without fields has no child to take it
      // from.
      return wrap(StructArray::new_unchecked_with_fields(std::move(fields), s.struct_fields(), s.len(),
                                                         std::move(validity)));
    }
    case CanonicalKind::List: {
      TN_ASSIGN_OR_RETURN(Validity validity, canonical_validity(executed, ctx));
      const ListViewArray view = *ListViewArray::from_array(executed);
      ArrayRef elements = view.elements();
      ArrayRef offsets = view.offsets();
      ArrayRef sizes = view.sizes();
      if (recursive) {
        for (ArrayRef* child : {&elements, &offsets, &sizes}) {
          TN_ASSIGN_OR_RETURN(Canonical deep, to_canonical_recursive(std::move(*child), ctx));
          *child = std::move(deep).into_array();
        }
      }
      // Executing the children changes their encoding and not their values, so the zero-copy flag
      // of the old view still holds for the new one.
      return wrap(ListViewArray::new_unchecked(std::move(elements), std::move(offsets), std::move(sizes),
                                               std::move(validity), view.is_zero_copy_to_list())
                      .into_array());
    }
    case CanonicalKind::FixedSizeList: {
      TN_ASSIGN_OR_RETURN(Validity validity, canonical_validity(executed, ctx));
      ArrayRef elements = FixedSizeListArray::elements(executed);
      if (recursive) {
        TN_ASSIGN_OR_RETURN(Canonical deep, to_canonical_recursive(std::move(elements), ctx));
        elements = std::move(deep).into_array();
      }
      // Row count and list size both have to be given: 4 rows of size 3 have 12 elements, but with
      // size 0 there are no elements, whatever the row count.
      return wrap(FixedSizeListArray::new_(std::move(elements), FixedSizeListArray::list_size(executed),
                                           std::move(validity), executed.len()));
    }
    case CanonicalKind::Extension: {
      ExtensionArray ext = *ExtensionArray::from_array(executed);
      // An extension's validity is that of its storage, so the storage goes through this function
      // even when `recursive` is false; the flag then governs the storage's own children.
      TN_ASSIGN_OR_RETURN(Canonical storage, canonical_with_validity(ext.storage(), ctx, recursive));
      return wrap(ExtensionArray::make(ext.ext_dtype(), std::move(storage).into_array()));
    }
    case CanonicalKind::Variant: {
      const VariantArray variant = *VariantArray::from_array(executed);
      // The core storage keeps its encoding and has its children made canonical at full depth,
      // whatever `recursive` says.
      TN_ASSIGN_OR_RETURN(ArrayRef core, canonicalize_children(variant.core_storage(), ctx));
      ArrayRef shredded = variant.shredded();
      // Shredded storage that is itself a variant is treated like the core; a typed one becomes
      // canonical and follows `recursive`. When there is none, the empty reference goes on to
      // `try_new`.
      if (shredded && shredded.is<Variant>()) {
        TN_ASSIGN_OR_RETURN(shredded, canonicalize_children(shredded, ctx));
      } else if (shredded) {
        TN_ASSIGN_OR_RETURN(Canonical typed, canonical_with_validity(std::move(shredded), ctx, recursive));
        shredded = std::move(typed).into_array();
      }
      TN_ASSIGN_OR_RETURN(ArrayRef rebuilt, VariantArray::try_new(std::move(core), std::move(shredded)));
      return wrap(std::move(rebuilt));
    }
    case CanonicalKind::VarBinView: {
      // Rebuilt through the validating constructor, which reads the rows
      // that are valid under the canonical validity.
      TN_ASSIGN_OR_RETURN(Validity validity, canonical_validity(executed, ctx));
      VarBinViewParts parts = VarBinViewArray::from_array_ref(executed);
      // This has to come before the return below, which moves `parts.dtype` and `validity` away.
      TN_ASSIGN_OR_RETURN(VarBinViewData data, view_data_from_parts(parts.views, parts.buffers,
                                                                                parts.dtype, validity, ctx));
      return wrap(
          VarBinViewArray::into_array(std::move(parts.dtype), std::move(data), std::move(validity)).into_array());
    }
    case CanonicalKind::Bool:
    case CanonicalKind::Primitive:
    // For these flat kinds only the validity slot is replaced, so `recursive` makes no difference.
    case CanonicalKind::Decimal: {
      TN_ASSIGN_OR_RETURN(Validity validity, canonical_validity(executed, ctx));
      TN_ASSIGN_OR_RETURN(ArrayRef rebuilt, with_validity_slot(executed, validity));
      return wrap(std::move(rebuilt));
    }
    default:
      // A kind without a case gives an error, not an array whose validity might still be encoded.
      return TarnelError::not_implemented("to_canonical_with_validity", std::string(canonical_kind_name(canonical.kind())));
  }
}

}  // namespace

// Fields, list elements, offsets and sizes keep whatever encoding they have.
TarnelResult<Canonical> to_canonical_with_validity(ArrayRef array, ExecutionCtx& ctx) {
  return canonical_with_validity(std::move(array), ctx, false);
}

// For a struct with a list field, the field re-enters here, then its elements, offsets and sizes
// do; the list is rebuilt before the struct.
TarnelResult<Canonical> to_canonical_recursive(ArrayRef array, ExecutionCtx& ctx) {
  return canonical_with_validity(std::move(array), ctx, true);
}

}  // namespace tarnel
