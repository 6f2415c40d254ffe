/*
 * Brings arrays into the one canonical encoding that belongs to their logical type. kind_of picks
 * the encoding from the dtype, and Canonical keeps that tag next to the array so that the into_
 * methods can check it before handing out a typed handle. Canonical::execute runs an array until
 * it is canonical, and the to_ functions skip that work when the array already has the wanted
 * encoding. Columnar is the looser form, which also accepts constant arrays. Empty canonical
 * arrays are built directly from a dtype, recursing through nested types.
 */
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/canonical/nested_executors.hpp"

#include <type_traits>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/executor/execute.hpp"

namespace tarnel {

namespace {

// Each logical kind has exactly one canonical encoding.
CanonicalKind kind_of(const DType& dtype) {
  // Utf8 and Binary share one encoding, as do Union and Variant, so the kind alone does not give
  // back the dtype. There is no default case, which lets the compiler warn when a new dtype kind
  // is left out.
  switch (dtype.kind()) {
    case DTypeKind::Null: return CanonicalKind::Null;
    case DTypeKind::Bool: return CanonicalKind::Bool;
    case DTypeKind::Primitive: return CanonicalKind::Primitive;
    case DTypeKind::Decimal: return CanonicalKind::Decimal;
    case DTypeKind::Utf8:
    case DTypeKind::Binary: return CanonicalKind::VarBinView;
    case DTypeKind::List: return CanonicalKind::List;
    case DTypeKind::FixedSizeList: return CanonicalKind::FixedSizeList;
    case DTypeKind::Struct: return CanonicalKind::Struct;
    case DTypeKind::Extension: return CanonicalKind::Extension;
    case DTypeKind::Union:
    case DTypeKind::Variant: return CanonicalKind::Variant;
  }
  return CanonicalKind::Variant;
}

std::string_view type_name_of(CanonicalKind kind) {
  switch (kind) {
    case CanonicalKind::Null: return "NullArray";
    case CanonicalKind::Bool: return "BoolArray";
    case CanonicalKind::Primitive: return "PrimitiveArray";
    case CanonicalKind::Decimal: return "DecimalArray";
    case CanonicalKind::VarBinView: return "VarBinViewArray";
    case CanonicalKind::List: return "ListArray";
    case CanonicalKind::FixedSizeList: return "FixedSizeListArray";
    case CanonicalKind::Struct: return "StructArray";
    case CanonicalKind::Extension: return "ExtensionArray";
    case CanonicalKind::Variant: return "VariantArray";
  }
  return "VariantArray";
}

// Panics instead of returning an error, because asking for the wrong kind is a mistake in the
// calling code.
[[noreturn]] void cannot_unwrap(CanonicalKind wanted, const Canonical& held) {
  tarnel_panic(TarnelError::other(
      fmt::format("Cannot unwrap {} from {}", type_name_of(wanted), to_debug_string(held))));
}

// The held array after checking the variant.
ArrayRef take_checked(Canonical&& canonical, CanonicalKind wanted) {
  // Check before moving: the panic message still prints the held array.
  if (canonical.kind() != wanted) cannot_unwrap(wanted, canonical);
  return std::move(canonical).into_array();
}

// The typed handle of a canonical array; the variant test has vouched for its encoding.
template <class Typed>
Typed typed(ArrayRef array) {
  return tarnel_expect(Typed::from_array(std::move(array)), "canonical array of its variant's encoding");
}

// An empty array has no rows to be null, but its validity must still carry the dtype's
// nullability.
Validity validity_of(const DType& dtype) { return Validity::from_nullability(dtype.nullability()); }

// Declared ahead because empty_struct and empty_array call each other for nested types.
TarnelResult<ArrayRef> empty_array(const DType& dtype);

TarnelResult<ArrayRef> empty_struct(const DType& dtype) {
  const StructFields& fields = dtype.as_struct_fields();
  std::vector<ArrayRef> children;
  children.reserve(fields.size());
  for (const FieldDType& field : fields.dtypes()) {
    DType field_dtype = tarnel_expect(field.value(), "field DType must be valid");
    TN_ASSIGN_OR_RETURN(ArrayRef child, empty_array(field_dtype));
    children.push_back(std::move(child));
  }
  // The length 0 is passed explicitly, since a struct without fields has no child that could
  // supply it.
  return StructArray::new_unchecked_with_fields(std::move(children), fields, 0, validity_of(dtype));
}

// Builds a zero-row array in the canonical encoding of the dtype. Children are built the same way,
// so an error for a nested type fails the whole call.
TarnelResult<ArrayRef> empty_array(const DType& dtype) {
  switch (dtype.kind()) {
    case DTypeKind::Null:
      return NullArray::make(0);
    case DTypeKind::Bool:
      return BoolArray::make(BitBuffer::empty(), validity_of(dtype)).into_array();
    case DTypeKind::Primitive: {
      const PType ptype = dtype.as_ptype();
      // The alignment equals the width of the value type, so a 4-byte type gets a 4-byte aligned
      // buffer even though it is empty.
      const Alignment alignment(ptype_byte_width(ptype));
      return PrimitiveArray::new_from_buffer_handle(BufferHandle(ByteBuffer::empty_aligned(alignment)), ptype,
                                                    validity_of(dtype))
          .into_array();
    }
    case DTypeKind::Utf8:
    case DTypeKind::Binary:
      // The dtype is passed along because the views alone do not tell Utf8 from Binary.
      return VarBinViewArray::new_unchecked(Buffer<BinaryView>::empty_aligned(Alignment(16)), {}, dtype,
                                            validity_of(dtype))
          .into_array();
    case DTypeKind::Struct:
      return empty_struct(dtype);
    case DTypeKind::Extension: {
      const ExtDTypeRef& ext = dtype.as_extension();
      // An extension array is its storage plus the extension dtype, so the empty storage is built
      // first.
      TN_ASSIGN_OR_RETURN(ArrayRef storage, empty_array(ext->storage_dtype()));
      return ExtensionArray::try_new(ext, std::move(storage));
    }
    case DTypeKind::Variant:
      return VariantArray::empty(dtype);
    case DTypeKind::Union:
      // kind_of maps Union to Variant, yet an empty one cannot be built. A struct or list with a
      // Union inside fails here as well.
      return TarnelError::invalid_argument("Canonical empty is not supported for Union");
    case DTypeKind::Decimal: {
      const DecimalDType decimal = dtype.as_decimal();
      // The precision selects the integer type that stores the values, which fixes the type of the
      // empty buffer.
      return match_each_decimal_type(decimal_type_for_precision(decimal.precision()), [&]<class T>() {
        return DecimalArray::new_unchecked(Buffer<T>::empty(), decimal, validity_of(dtype));
      });
    }
    case DTypeKind::List: {
      TN_ASSIGN_OR_RETURN(ArrayRef elements, empty_array(dtype.element_type()));
      // Zero rows need zero offsets and zero sizes in a list view, unlike a ListArray, which holds
      // one offset more than it has rows. With no rows the zero-copy flag holds trivially.
      auto no_offsets = [] {
        return PrimitiveArray::from_values<uint8_t>({}, Validity::non_nullable()).into_array();
      };
      return ListViewArray::new_unchecked(std::move(elements), no_offsets(), no_offsets(), validity_of(dtype),
                                          /*is_zero_copy_to_list=*/true)
          .into_array();
    }
    case DTypeKind::FixedSizeList: {
      TN_ASSIGN_OR_RETURN(ArrayRef elements, empty_array(dtype.element_type()));
      // The list size is kept from the dtype, as an empty array has no elements to derive it from,
      // and the row count is given as 0.
      return FixedSizeListArray::new_unchecked(std::move(elements), dtype.list_size(), validity_of(dtype), 0);
    }
  }
  return TarnelError::not_implemented("Canonical::empty", dtype.to_string());
}

}  // namespace

std::string_view canonical_kind_name(CanonicalKind kind) {
  switch (kind) {
    case CanonicalKind::Null: return "Null";
    case CanonicalKind::Bool: return "Bool";
    case CanonicalKind::Primitive: return "Primitive";
    case CanonicalKind::Decimal: return "Decimal";
    case CanonicalKind::VarBinView: return "VarBinView";
    case CanonicalKind::List: return "List";
    case CanonicalKind::FixedSizeList: return "FixedSizeList";
    case CanonicalKind::Struct: return "Struct";
    case CanonicalKind::Extension: return "Extension";
    case CanonicalKind::Variant: return "Variant";
  }
  return "Variant";
}

// Only wraps what is already canonical and does no conversion; any other encoding gives nullopt.
std::optional<Canonical> Canonical::try_from_array(const ArrayRef& array) {
  if (!array.is_canonical()) return std::nullopt;
  return Canonical(kind_of(array.dtype()), array);
}

TarnelResult<Canonical> Canonical::execute(ArrayRef array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef done, execute_until_canonical(std::move(array), ctx));
  // Errors of the execution itself are returned above. A result that is not canonical would break
  // the executor's contract, so it panics.
  return tarnel_expect(try_from_array(done), "execution to canonical form ends in a canonical array");
}

TarnelResult<Canonical> Canonical::empty(const DType& dtype) {
  TN_ASSIGN_OR_RETURN(ArrayRef array, empty_array(dtype));
  return Canonical(kind_of(dtype), std::move(array));
}

// The into_ methods consume the Canonical and panic when it holds another kind. Kinds with a typed
// handle return it; the others return the plain array.
ArrayRef Canonical::into_null() && { return take_checked(std::move(*this), CanonicalKind::Null); }
BoolArray Canonical::into_bool() && { return typed<BoolArray>(take_checked(std::move(*this), CanonicalKind::Bool)); }
PrimitiveArray Canonical::into_primitive() && {
  return typed<PrimitiveArray>(take_checked(std::move(*this), CanonicalKind::Primitive));
}
ArrayRef Canonical::into_decimal() && { return take_checked(std::move(*this), CanonicalKind::Decimal); }
VarBinViewArray Canonical::into_varbinview() && {
  return typed<VarBinViewArray>(take_checked(std::move(*this), CanonicalKind::VarBinView));
}
ArrayRef Canonical::into_listview() && { return take_checked(std::move(*this), CanonicalKind::List); }
ArrayRef Canonical::into_fixed_size_list() && { return take_checked(std::move(*this), CanonicalKind::FixedSizeList); }
StructArray Canonical::into_struct() && {
  return typed<StructArray>(take_checked(std::move(*this), CanonicalKind::Struct));
}
ExtensionArray Canonical::into_extension() && {
  return typed<ExtensionArray>(take_checked(std::move(*this), CanonicalKind::Extension));
}
ArrayRef Canonical::into_variant() && { return take_checked(std::move(*this), CanonicalKind::Variant); }

// Drops data that no row uses, for the two kinds whose rows point into shared storage. Other kinds
// are returned unchanged, and the children of structs and lists are not compacted in turn.
TarnelResult<Canonical> Canonical::compact(ExecutionCtx& ctx) && {
  if (kind_ == CanonicalKind::VarBinView) {
    TN_ASSIGN_OR_RETURN(VarBinViewArray compacted, typed<VarBinViewArray>(array_).compact_buffers(ctx));
    return Canonical(kind_, std::move(compacted).into_array());
  }
  if (kind_ == CanonicalKind::List) {
    const ListViewArray view = *ListViewArray::from_array(array_);
    // Without rows there are no bounds to look for, and the zero-copy flag can be set because no
    // row can contradict it.
    if (view.len() == 0) return Canonical(kind_, view.with_zero_copy_to_list(true).into_array());
    TN_ASSIGN_OR_RETURN(auto range, view.referenced_element_bounds(ctx));
    // The upper bound is exclusive. With 100 elements and bounds 20 and 50, the view is trimmed to
    // 30 elements; bounds 0 and 100 return it as it is. Unused elements between the bounds are not
    // removed by this step.
    if (range.first == 0 && range.second == view.elements().len()) return std::move(*this);
    TN_ASSIGN_OR_RETURN(ListViewArray trimmed, view.trim_elements(range.first, range.second));
    return Canonical(kind_, std::move(trimmed).into_array());
  }
  return std::move(*this);
}

void Canonical::fmt_debug(DebugWriter& w) const {
  w.tuple(canonical_kind_name(kind_)).field(array_).finish();
}

// Constants are accepted without being expanded, and are tested first so that they get their own
// kind.
std::optional<Columnar> Columnar::try_from_array(const ArrayRef& array) {
  if (array.is<Constant>()) return Columnar(Kind::Constant, array);
  if (array.is_canonical()) return Columnar(Kind::Canonical, array);
  return std::nullopt;
}

// Stops at the first form that AnyColumnar::matches accepts. try_from_array has to accept the same
// forms, or the expectation below panics.
TarnelResult<Columnar> Columnar::execute(ArrayRef array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef done, execute_until(std::move(array), &AnyColumnar::matches, ctx));
  return tarnel_expect(try_from_array(done), "execution to columnar form ends in a columnar array");
}

bool AnyColumnar::matches(const ArrayRef& array) { return is_columnar(array); }

namespace {
// `Out` is the form's typed handle, or the plain handle for forms without one.
template <class E, class Out>
TarnelResult<Out> execute_to(ArrayRef array, ExecutionCtx& ctx, Out (Canonical::*extract)() &&) {
  // An array already in the wanted encoding is handed back without execution. Otherwise it runs to
  // canonical form and extract checks the kind, so a dtype of another kind panics there.
  if (array.is<E>()) {
    if constexpr (std::is_same_v<Out, ArrayRef>) {
      return array;
    } else {
      return typed<Out>(std::move(array));
    }
  }
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
  return (std::move(canonical).*extract)();
}
}  // namespace

// Each to_ function pairs an encoding with the matching into_ method, and the result type is
// deduced from that method. For the forms that return a plain ArrayRef the compiler cannot notice
// a wrong pair, so keep both names in step.
TarnelResult<ArrayRef> to_null(ArrayRef array, ExecutionCtx& ctx) {
  return execute_to<Null>(std::move(array), ctx, &Canonical::into_null);
}
TarnelResult<ArrayRef> to_decimal(ArrayRef array, ExecutionCtx& ctx) {
  return execute_to<Decimal>(std::move(array), ctx, &Canonical::into_decimal);
}
TarnelResult<ArrayRef> to_listview(ArrayRef array, ExecutionCtx& ctx) {
  return execute_to<ListView>(std::move(array), ctx, &Canonical::into_listview);
}
TarnelResult<ArrayRef> to_fixed_size_list(ArrayRef array, ExecutionCtx& ctx) {
  return execute_to<FixedSizeList>(std::move(array), ctx, &Canonical::into_fixed_size_list);
}
TarnelResult<ArrayRef> to_variant(ArrayRef array, ExecutionCtx& ctx) {
  return execute_to<Variant>(std::move(array), ctx, &Canonical::into_variant);
}
TarnelResult<BoolArray> to_bool(ArrayRef array, ExecutionCtx& ctx) {
  return execute_to<Bool>(std::move(array), ctx, &Canonical::into_bool);
}
TarnelResult<PrimitiveArray> to_primitive(ArrayRef array, ExecutionCtx& ctx) {
  return execute_to<Primitive>(std::move(array), ctx, &Canonical::into_primitive);
}
TarnelResult<VarBinViewArray> to_varbinview(ArrayRef array, ExecutionCtx& ctx) {
  return execute_to<VarBinView>(std::move(array), ctx, &Canonical::into_varbinview);
}
TarnelResult<StructArray> to_struct(ArrayRef array, ExecutionCtx& ctx) {
  return execute_to<Struct>(std::move(array), ctx, &Canonical::into_struct);
}
TarnelResult<ExtensionArray> to_extension(ArrayRef array, ExecutionCtx& ctx) {
  return execute_to<Extension>(std::move(array), ctx, &Canonical::into_extension);
}

// Gives the bare bits of a boolean array. A bit buffer has no place for nulls, so a nullable dtype
// panics even when no row is null.
TarnelResult<BitBuffer> execute_to_bit_buffer(ArrayRef array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(BoolArray bools, to_bool(std::move(array), ctx));
  if (bools.dtype().is_nullable()) {
    tarnel_panic(TarnelError::other("bit buffer execute only works with non-nullable bool arrays"));
  }
  // The values may start partway into the first byte. With offset 3 and length 10 they are bits 3
  // to 12, and passing the offset on avoids shifting them.
  const uint64_t offset = bools.offset();
  const uint64_t len = bools.len();
  ByteBuffer bits = BufferHandle(bools.data().bits).unwrap_host();
  return BitBuffer::new_with_offset(std::move(bits), len, offset);
}

}  // namespace tarnel
