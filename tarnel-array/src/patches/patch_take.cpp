// Taking patches by row indices. Below five patches per take index every
// patch goes into a hash map and each take index is looked up; from there on
// each take index is searched among the sorted patches (patch_take_search.cpp).
#include "patch_take.hpp"

#include <limits>
#include <vector>

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/validity/validity.hpp"

#include "arrays/primitive/primitive_take_gather.hpp"

#include "patch_search.hpp"

namespace tarnel {

namespace patches_detail {

namespace {

// A valid take index must name one of the `len` rows, as in any other take;
// the index under a null is never read. Signed indices widen with their sign,
// so a negative one lands past every row.
template <class I>
TarnelResult<void> check_take_range(std::span<const I> indices, const Mask& valid, uint64_t len) {
  for (uint64_t k = 0; k < indices.size(); ++k) {
    const uint64_t row = take_detail::position(indices[k]);
    if (row >= len && mask_value(valid, k)) return TarnelError::out_of_bounds(row, 0, len);
  }
  return ok();
}

}  // namespace

TarnelResult<TakeIndices> prepare_take_indices(const ArrayRef& take_indices, uint64_t array_len, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray executed, to_primitive(take_indices, ctx));
  if (!ptype_is_int(executed.ptype())) {
    return TarnelError::other(fmt::format("Unsupported ptype {}", executed.ptype()));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, take_indices.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(take_indices.len(), ctx));
  TN_TRY(match_each_integer_ptype(executed.ptype(), [&]<class I>() {
    return check_take_range(executed.as_slice<I>(), valid, array_len);
  }));
  PrimitiveArray as_unsigned = executed.reinterpret_cast_(ptype_to_unsigned(executed.ptype()));
  return TakeIndices{std::move(as_unsigned), std::move(validity), std::move(valid)};
}

TarnelResult<std::optional<Patches>> assemble_taken(const Patches& patches, uint64_t n, TakePairs pairs,
                                                    const Validity& take_validity,
                                                    std::optional<uint64_t> offset_within_chunk, ExecutionCtx& ctx) {
  if (pairs.empty()) return std::optional<Patches>();
  ArrayRef new_indices =
      PrimitiveArray::from_buffer_mut_non_nullable_u64(std::move(pairs.take_positions)).into_array();
  TN_ASSIGN_OR_RETURN(Validity valid_pairs, take_validity.take(new_indices, ctx));
  ArrayRef positions =
      PrimitiveArray::from_buffer_mut<uint64_t>(std::move(pairs.patch_positions), std::move(valid_pairs)).into_array();
  TN_ASSIGN_OR_RETURN(ArrayRef values, patches.values().take(positions));
  return std::optional<Patches>(Patches::from_parts_unchecked(n, 0, std::move(new_indices), std::move(values),
                                                              std::nullopt, offset_within_chunk));
}

}  // namespace patches_detail

namespace {

using patches_detail::mask_value;
using patches_detail::TakePairs;

// Rows of the patches to their patch positions: open addressing with linear
// probing over a power-of-two table at most half full. A row inserted again
// keeps its last position.
template <class I>
class RowMap {
 public:
  explicit RowMap(uint64_t n) {
    uint64_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{});
  }
  void insert(I row, uint64_t position) { slots_[slot_of(row)] = Slot{row, position, true}; }
  const uint64_t* find(I row) const {
    const Slot& slot = slots_[slot_of(row)];
    return slot.used ? &slot.position : nullptr;
  }

 private:
  struct Slot {
    I row{};
    uint64_t position = 0;
    bool used = false;
  };
  // The slot holding `row`, or the empty slot where it would go.
  uint64_t slot_of(I row) const {
    uint64_t at = ((uint64_t{row} * 0x9E3779B97F4A7C15ULL) >> 17) & mask_;
    while (slots_[at].used && slots_[at].row != row) at = (at + 1) & mask_;
    return at;
  }
  uint64_t mask_ = 0;
  std::vector<Slot> slots_;
};

// Patch index type I, take index type T. The rows of the patches are keys of
// type I; a take index outside [first_row, last_row] is no patched row.
template <class I, class T>
TarnelResult<TakePairs> take_map_kernel(std::span<const I> patch_indices, std::span<const T> take,
                                        const Mask& valid, uint64_t offset, uint64_t first_row, uint64_t last_row,
                                        bool include_nulls) {
  constexpr uint64_t kMaxI = std::numeric_limits<I>::max();
  if (offset > kMaxI) return TarnelError::from_try_from_int();
  RowMap<I> rows(patch_indices.size());
  for (uint64_t p = 0; p < patch_indices.size(); ++p) {
    rows.insert(static_cast<I>(patch_indices[p] - static_cast<I>(offset)), p);
  }
  TakePairs pairs(take.size());
  for (uint64_t k = 0; k < take.size(); ++k) {
    if (!mask_value(valid, k)) {
      if (include_nulls) pairs.push(k, 0);
      continue;
    }
    const uint64_t t = take[k];
    if (t < first_row || t > last_row) continue;
    if (t > kMaxI) return TarnelError::other("take index does not fit in index type");
    if (const uint64_t* hit = rows.find(static_cast<I>(t))) pairs.push(k, *hit);
  }
  return pairs;
}

}  // namespace

TarnelResult<std::optional<Patches>> Patches::take(const ArrayRef& take_indices, ExecutionCtx& ctx) const {
  if (take_indices.is_empty()) return std::optional<Patches>();
  const double ratio = static_cast<double>(num_patches()) / static_cast<double>(take_indices.len());
  if (ratio < 5.0) return take_map(take_indices, false, ctx);
  return take_search(take_indices, false, ctx);
}

TarnelResult<std::optional<Patches>> Patches::take_including_nulls(const ArrayRef& take_indices,
                                                                   ExecutionCtx& ctx) const {
  if (take_indices.is_empty()) return std::optional<Patches>();
  const double ratio = static_cast<double>(num_patches()) / static_cast<double>(take_indices.len());
  if (ratio < 5.0) return take_map(take_indices, true, ctx);
  return take_search(take_indices, true, ctx);
}

TarnelResult<std::optional<Patches>> Patches::take_map(const ArrayRef& take_indices, bool include_nulls,
                                                       ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(PrimitiveArray at, to_primitive(indices_, ctx));
  TN_TRY(patches_detail::require_unsigned_ptype(at.ptype()));
  TN_ASSIGN_OR_RETURN(patches_detail::TakeIndices take, patches_detail::prepare_take_indices(take_indices, array_len_, ctx));
  TN_ASSIGN_OR_RETURN(uint64_t first_row, first_patched_row(ctx));
  TN_ASSIGN_OR_RETURN(uint64_t last_row, last_patched_row(ctx));
  TN_ASSIGN_OR_RETURN(TakePairs pairs, match_each_unsigned_integer_ptype(at.ptype(), [&]<class I>() {
    return match_each_unsigned_integer_ptype(take.values.ptype(), [&]<class T>() {
      return take_map_kernel<I, T>(at.as_slice<I>(), take.values.as_slice<T>(), take.valid, offset_, first_row,
                                   last_row, include_nulls);
    });
  }));
  return patches_detail::assemble_taken(*this, take_indices.len(), std::move(pairs), take.validity,
                                        offset_within_chunk_, ctx);
}

}  // namespace tarnel
