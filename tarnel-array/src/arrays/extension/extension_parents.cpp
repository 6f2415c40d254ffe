// Slices, filters, casts and masks of an extension array move into its storage.
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/arrays/extension/extension_cast.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"

namespace tarnel {

namespace {

// Rows match the storage one to one, so the same bounds apply to it. Slicing keeps the dtype,
// which lets the extension type be reused unchanged where `make` requires an exact match.
TarnelResult<std::optional<ArrayRef>> slice_extension(const ArrayRef& child, uint64_t start, uint64_t end) {
  const ExtensionArray ext = *ExtensionArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef storage, ext.storage().slice(start, end));
  return std::optional<ArrayRef>(ExtensionArray::make(ext.ext_dtype(), std::move(storage)));
}

// Reached through `reduce_filter_parent`, which has already settled masks that keep every row or
// none.
TarnelResult<std::optional<ArrayRef>> filter_extension(const ArrayRef& child, const Mask& mask) {
  const ExtensionArray ext = *ExtensionArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef storage, ext.storage().filter(mask));
  return std::optional<ArrayRef>(ExtensionArray::make(ext.ext_dtype(), std::move(storage)));
}

TarnelResult<ArrayRef> mask_extension(const ArrayRef& child, const ArrayRef& mask) {
  return ExtensionArray::from_array(child)->mask(mask);
}

}  // namespace

// Wraps storage whose nullability may have changed. If masking turns non-nullable i64 storage into
// nullable i64, the extension type is made nullable too; with the old type, `make` would stop on
// the mismatch. The storage must otherwise still have the type the extension expects.
ArrayRef ExtensionArray::rewrap(ArrayRef storage) const {
  const Nullability nullability = storage.dtype().is_nullable() ? Nullability::Nullable : Nullability::NonNullable;
  const ExtDTypeRef& ext = ext_dtype();
  if (nullability == ext->storage_dtype().nullability()) return make(ext, std::move(storage));
  return make(ext->with_nullability(nullability), std::move(storage));
}

TarnelResult<ArrayRef> ExtensionArray::mask(const ArrayRef& mask) const {
  // Left lazy: the storage's own rules see the mask when it is optimized.
  TN_ASSIGN_OR_RETURN(ArrayRef storage, ScalarFnArray::new_mask(len(), {this->storage(), mask}));
  return rewrap(std::move(storage));
}

TarnelResult<std::optional<ArrayRef>> Extension::reduce_parent(const Data&, const ArrayRef& child,
                                                               const ArrayRef& parent, size_t slot) {
  // Tested before the general `ScalarFn` branch below, because a cast is a scalar function too and
  // would otherwise be handed to the mask rule. The reducing form of the cast is used, so a
  // storage that refuses a change of nullability leaves the parent as it is.
  if (parent.encoding_id() == CastFn::id()) {
    return reduce_cast_parent<Extension>(child, parent, &extension_reduce_cast);
  }
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_extension);
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_extension);
  if (parent.is<ScalarFn>()) return reduce_mask_parent(child, parent, slot, &mask_extension);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
