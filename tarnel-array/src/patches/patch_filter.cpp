// Filtering and masking patches in step with the array that holds them.
// Filter renumbers the kept patches to their rows in the filtered array;
// mask keeps the rows and drops the patches of rows that become null.
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

#include "patch_search.hpp"

namespace tarnel {

namespace {

// The mask covers the rows of the patched array, not the list of patches.
TarnelResult<void> check_mask_len(const Mask& mask, uint64_t array_len) {
  if (mask.len() != array_len) {
    return TarnelError::other(
        fmt::format("Filter mask length {} does not match array length {}", mask.len(), array_len));
  }
  return ok();
}

// The indices may be stored in another encoding, so they are executed to a plain primitive array
// first. The ptype check must pass before callers dispatch over the unsigned types.
TarnelResult<PrimitiveArray> executed_indices(const ArrayRef& indices, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray plain, to_primitive(indices, ctx));
  TN_TRY(patches_detail::require_unsigned_ptype(plain.ptype()));
  return plain;
}

// Parallel lists: entry i of each describes the same surviving patch, by its position in the old
// patch list and its row in the filtered array.
struct Merged {
  std::vector<uint64_t> value_positions;
  BufferMut<uint64_t> new_indices;
};

// Both lists ascend: one cursor each, skipping four at a time on the side
// that lags. A pair is a patch whose row the mask keeps; its new index is
// the number of kept rows before it.
template <class T>
Merged merge_kept_rows(std::span<const T> at, uint64_t offset, std::span<const uint64_t> kept) {
  // Each match uses up one kept row, so kept.size() bounds the number of pairs.
  Merged out{{}, BufferMut<uint64_t>::with_capacity(kept.size())};
  out.value_positions.reserve(kept.size());
  size_t l = 0;
  size_t k = 0;
  const auto row = [&](size_t i) { return uint64_t{at[i]} - offset; };
  while (l < at.size() && k < kept.size()) {
    if (l + 4 < at.size() && k + 4 < kept.size()) {
      // If even the kept row four ahead lies below the current patch, the four before it cannot
      // match either. Only those four are skipped; the one compared is looked at again.
      if (kept[k + 4] < row(l)) {
        k += 4;
        continue;
      }
      if (row(l + 4) < kept[k]) {
        l += 4;
        continue;
      }
    }
    const uint64_t r = row(l);
    if (r < kept[k]) {
      ++l;
    } else if (r > kept[k]) {
      ++k;
    } else {
      // With kept rows {1, 4, 6}, offset 10 and stored indices {14, 15}, the patch rows are 4 and
      // 5. Row 4 matches at k = 1, giving position 0 and new index 1; row 5 is passed over because
      // the mask drops it.
      out.value_positions.push_back(l);
      out.new_indices.push(k);
      ++l;
      ++k;
    }
  }
  return out;
}

// Masking can turn rows null, so both paths of Patches::mask that return patches widen their
// values to the nullable dtype.
TarnelResult<ArrayRef> nullable_values(const ArrayRef& values) {
  const DType& dtype = values.dtype();
  if (dtype.is_nullable()) return values;
  return values.cast(dtype.as_nullable());
}

}  // namespace

TarnelResult<std::optional<Patches>> Patches::filter(const Mask& mask, ExecutionCtx& ctx) const {
  TN_TRY(check_mask_len(mask, array_len_));
  // The uniform masks are dealt with first because mask.values() is dereferenced below, which
  // needs a mask with mixed bits.
  if (mask.all_true()) return std::optional<Patches>(*this);
  if (mask.all_false()) return std::optional<Patches>();
  const std::vector<uint64_t>& kept = mask.values()->indices();
  TN_ASSIGN_OR_RETURN(PrimitiveArray at, executed_indices(indices_, ctx));
  Merged merged = match_each_unsigned_integer_ptype(
      at.ptype(), [&]<class T>() { return merge_kept_rows<T>(at.as_slice<T>(), offset_, kept); });
  if (merged.value_positions.empty()) return std::optional<Patches>();
  ArrayRef new_indices = PrimitiveArray::from_buffer_mut_non_nullable_u64(std::move(merged.new_indices)).into_array();
  TN_ASSIGN_OR_RETURN(ArrayRef new_values,
                      values_.filter(Mask::from_indices(num_patches(), std::move(merged.value_positions))));
  // The new indices already count from the start of the filtered array, hence offset 0. Chunk
  // offsets are not carried over, since they describe the old rows.
  TN_ASSIGN_OR_RETURN(Patches out, try_new(kept.size(), 0, std::move(new_indices), std::move(new_values)));
  return std::optional<Patches>(std::move(out));
}

// A set bit here means that the row becomes null, the reverse of filter, so an all-true mask
// leaves no patches.
TarnelResult<std::optional<Patches>> Patches::mask(const Mask& mask, ExecutionCtx& ctx) const {
  TN_TRY(check_mask_len(mask, array_len_));
  if (mask.all_true()) return std::optional<Patches>();
  if (mask.all_false()) {
    TN_ASSIGN_OR_RETURN(Patches out, map_values(&nullable_values));
    return std::optional<Patches>(std::move(out));
  }
  const BitBuffer& masked = mask.values()->bit_buffer();
  TN_ASSIGN_OR_RETURN(PrimitiveArray at, executed_indices(indices_, ctx));
  BitBufferMut keep_bits = BitBufferMut::with_capacity(num_patches());
  TN_TRY(match_each_unsigned_integer_ptype(at.ptype(), [&]<class T>() -> TarnelResult<void> {
    for (const T index : at.as_slice<T>()) {
      // An index below the offset wraps to a huge number and fails the same range check: index 3
      // with offset 5 gives 2^64 - 2.
      const uint64_t row = uint64_t{index} - offset_;
      if (row >= masked.len()) {
        return TarnelError::other(fmt::format("Patch index {} lies outside the {} rows of the mask", index,
                                              masked.len()));
      }
      keep_bits.append(!masked.value(row));
    }
    return ok();
  }));
  const Mask keep = Mask::from_buffer(std::move(keep_bits).freeze());
  if (keep.all_false()) return std::optional<Patches>();
  TN_ASSIGN_OR_RETURN(ArrayRef kept_indices, indices_.filter(keep));
  TN_ASSIGN_OR_RETURN(ArrayRef kept_values, values_.filter(keep));
  // Rows don't move, so the stored indices and the offset still agree. The chunk offsets are left
  // out because dropping patches shifts the positions they hold.
  const Patches kept = from_parts_unchecked(array_len_, offset_, std::move(kept_indices), std::move(kept_values),
                                            std::nullopt, offset_within_chunk_);
  TN_ASSIGN_OR_RETURN(Patches out, kept.map_values(&nullable_values));
  return std::optional<Patches>(std::move(out));
}

}  // namespace tarnel
