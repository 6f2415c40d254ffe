// A primitive array and its exceptions become a patched array: the array is
// kept as the inner slot and the patches are regrouped by chunk and lane.
#include <limits>

#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/patches/patches.hpp"

namespace tarnel {

// Nothing is checked here, so callers must pass parts that already fit together. The slot order is
// fixed: other methods reach the lane offsets, patch indices and patch values as child(1),
// child(2) and child(3).
ArrayRef PatchedArray::new_unchecked(DType dtype, uint64_t len, ArrayRef inner, ArrayRef lane_offsets,
                                     ArrayRef patch_indices, ArrayRef patch_values, uint64_t n_lanes,
                                     uint64_t offset) {
  return ::tarnel::into_array<Patched>(ArrayParts<Patched>{
      PatchedData{n_lanes, offset}, std::move(dtype), len,
      ArraySlots{std::move(inner), std::move(lane_offsets), std::move(patch_indices), std::move(patch_values)},
      std::nullopt});
}

TarnelResult<ArrayRef> PatchedArray::from_patches(ArrayRef inner, const Patches& patches, ExecutionCtx& ctx) {
  const DType& dtype = inner.dtype();
  const DType& values_type = patches.values().dtype();
  // A nullable array takes patches of its type with or without nullability; a non-nullable one
  // needs an exact match. So i32 patches fit a nullable i32 array, but nullable i32 patches are
  // refused for a plain i32 array even if none is null.
  const bool agree = dtype.is_nullable() ? values_type.eq_ignore_nullability(dtype) : values_type == dtype;
  if (!agree) return TarnelError::other("array DType must match patches DType");
  if (!dtype.is_primitive()) {
    return TarnelError::other("Creating PatchedArray from Patches only supported for primitive arrays");
  }
  // The lane offsets are u32 running counts that end at the number of patches, so that number must
  // fit in a u32.
  if (patches.num_patches() > std::numeric_limits<uint32_t>::max()) {
    return TarnelError::other("PatchedArray does not support > u32::MAX patch values");
  }
  // The lane offsets are laid out for the patches' rows: they must be the array's.
  if (patches.array_len() != inner.len()) {
    return TarnelError::other(fmt::format("PatchedArray patches cover {} rows, the array has {}",
                                          patches.array_len(), inner.len()));
  }
  // The values are stored below as non-nullable, so a null let through would turn into an ordinary
  // value.
  TN_ASSIGN_OR_RETURN(bool all_valid, patches.values().all_valid(ctx));
  if (!all_valid) return TarnelError::other("PatchedArray cannot be built from Patches with nulls");
  const PType value_type = values_type.as_ptype();
  // For 8-byte values there are 16 lanes: a patch at position 1030 falls in chunk 1, lane 6, hence
  // group 22, and is stored as index 6 within its chunk.
  TN_ASSIGN_OR_RETURN(TransposedPatches transposed, transpose_patches(patches, ctx));
  ArrayRef lane_offsets =
      PrimitiveArray::from_buffer(std::move(transposed.lane_offsets), Validity::non_nullable()).into_array();
  ArrayRef patch_indices =
      PrimitiveArray::from_buffer(std::move(transposed.patch_indices), Validity::non_nullable()).into_array();
  ArrayRef patch_values =
      PrimitiveArray::from_byte_buffer(std::move(transposed.patch_values), value_type, Validity::non_nullable())
          .into_array();
  // The dtype is a reference into inner, so it is copied, and the length read, before inner is
  // moved into the call.
  DType result_type = dtype;
  const uint64_t len = inner.len();
  return new_unchecked(std::move(result_type), len, std::move(inner), std::move(lane_offsets), std::move(patch_indices),
                       std::move(patch_values), transposed.n_lanes, 0);
}

}  // namespace tarnel
