// Patching primitive arrays: exception values written over chosen rows. The
// decoders hand over fresh arrays, so the storage is usually taken over and
// written in place; shared storage is copied once.
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/patches/patches.hpp"

namespace tarnel {

namespace {

// Zero-extended for unsigned, sign-extended for signed indices; an index
// below the offset wraps past every length.
template <NativeInt I>
uint64_t widen(I index) {
  if constexpr (std::is_unsigned_v<I>) {
    return index;
  } else {
    return static_cast<uint64_t>(static_cast<int64_t>(index));
  }
}

template <NativePType T, NativeInt I>
TarnelResult<PrimitiveArray> patch_typed(PrimitiveArray array, const PrimitiveArray& indices, uint64_t offset,
                                         const PrimitiveArray& values, Validity validity) {
  const std::span<const I> at = indices.as_slice<I>();
  const std::span<const T> patch = values.as_slice<T>();
  if (at.size() != patch.size()) {
    tarnel_stop(fmt::format("patch indices and values must have the same length, got {} and {}", at.size(),
                            patch.size()));
  }
  const uint64_t len = array.len();
  // Every position is checked before the first store: unsorted patches can
  // carry a position past the end, which their constructor does not see.
  for (const I index : at) {
    const uint64_t position = widen(index) - offset;
    if (position >= len) return TarnelError::other(fmt::format("index {} exceeds len {}", position, len));
  }
  BufferMut<T> out = std::move(array).into_buffer_mut<T>();
  for (size_t i = 0; i < at.size(); ++i) {
    out[widen(at[i]) - offset] = patch[i];
  }
  return PrimitiveArray::from_buffer_mut(std::move(out), std::move(validity));
}

}  // namespace

TarnelResult<PrimitiveArray> PrimitiveArray::patch(const Patches& patches, ExecutionCtx& ctx) && {
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(patches.indices(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(patches.values(), ctx));
  TN_ASSIGN_OR_RETURN(Validity values_validity, values.array().validity());
  TN_ASSIGN_OR_RETURN(Validity own_validity, array_.validity());
  TN_ASSIGN_OR_RETURN(Validity patched, std::move(own_validity)
                                            .patch(len(), patches.offset(), indices.array(), values_validity, ctx));
  const PType index_type = indices.ptype();
  if (!ptype_is_int(index_type)) tarnel_stop(fmt::format("Unsupported ptype {}", index_type));
  const PType value_type = ptype();
  if (values.ptype() != value_type) {
    primitive_detail::stop_type_mismatch("slice", value_type, values.ptype());
  }
  return match_each_ptype(value_type, [&]<class T>() {
    return match_each_integer_ptype(index_type, [&]<class I>() {
      return patch_typed<T, I>(std::move(*this), indices, patches.offset(), values, std::move(patched));
    });
  });
}

}  // namespace tarnel
