// Taking patches by searching each take index among the sorted patch
// indices, narrowed by the chunk offsets when there are some. One kernel
// instance per take-index, patch-index and chunk-offset type.
#include <limits>

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"

#include "patch_search.hpp"
#include "patch_take.hpp"

namespace tarnel {

namespace {

using patches_detail::mask_value;
using patches_detail::TakePairs;

// Stands in for an offset type: with it kChunked is false, so the chunked search is not
// instantiated and the empty span is not read.
struct NoChunkOffsets {};

// Take index type T, patch index type P, chunk-offset type C (or none).
template <class T, class P, class C>
TarnelResult<TakePairs> take_search_typed(std::span<const T> take, const Mask& valid, bool include_nulls,
                                          const Patches& patches, std::span<const P> patch_indices,
                                          [[maybe_unused]] std::span<const C> chunk_offsets) {
  constexpr uint64_t kMaxP = std::numeric_limits<P>::max();
  constexpr bool kChunked = !std::is_same_v<C, NoChunkOffsets>;
  const uint64_t offset = patches.offset();
  // Without chunk offsets, no stored index of type P can exceed kMaxP.
  const bool searchable = kChunked || (offset <= kMaxP && !patch_indices.empty());
  TakePairs pairs(take.size());
  for (uint64_t i = 0; i < take.size(); ++i) {
    if (!mask_value(valid, i)) {
      // An invalid take index is not looked at, since its stored number may be anything. With
      // include_nulls its output row i still gets a pair, whose patch position 0 is a filler and
      // not a search result.
      if (include_nulls) pairs.push(i, 0);
      continue;
    }
    const uint64_t x = take[i];
    // A stored index is row plus offset, so a row above kMaxP has no patch. Past this test the
    // cast of x to P loses nothing.
    if (x > kMaxP || !searchable) continue;
    SearchResult found;
    if constexpr (kChunked) {
      const auto chunked = patches_detail::search_index_chunked<P, C>;
      TN_ASSIGN_OR_RETURN(found, chunked(patches, patch_indices, chunk_offsets, static_cast<P>(x)));
    } else {
      // With u8 indices, offset 250 and x 10 the target is 260, which no u8 can hold, so the row
      // is skipped before the search. The second test catches a sum that wrapped, which takes
      // 64-bit indices.
      const uint64_t target = x + offset;
      if (target > kMaxP || target < offset) continue;
      found = search_sorted<P>(patch_indices, target);
    }
    // Rows without a patch leave no pair, so pairs may be shorter than take, and i keeps the place
    // in the output.
    if (found.found) pairs.push(i, found.position);
  }
  return pairs;
}

}  // namespace

TarnelResult<std::optional<Patches>> Patches::take_search(const ArrayRef& take_indices, bool include_nulls,
                                                          ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(patches_detail::TakeIndices take, patches_detail::prepare_take_indices(take_indices, array_len_, ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray at, to_primitive(indices_, ctx));
  TN_TRY(patches_detail::require_unsigned_ptype(at.ptype()));
  std::optional<PrimitiveArray> chunks;
  if (chunk_offsets_) {
    TN_ASSIGN_OR_RETURN(chunks, to_primitive(*chunk_offsets_, ctx));
    TN_TRY(patches_detail::require_unsigned_ptype(chunks->ptype()));
  }
  // The index type is resolved first, then the take type, then the offset type if there are
  // offsets. The spans point into at, take and chunks, which have to live until the search
  // returns.
  TN_ASSIGN_OR_RETURN(TakePairs pairs, match_each_unsigned_integer_ptype(at.ptype(), [&]<class P>() {
    return match_each_unsigned_integer_ptype(take.values.ptype(), [&]<class T>() -> TarnelResult<TakePairs> {
      const std::span<const T> taken = take.values.as_slice<T>();
      const std::span<const P> run = at.as_slice<P>();
      if (!chunks) {
        return take_search_typed<T, P, NoChunkOffsets>(taken, take.valid, include_nulls, *this, run, {});
      }
      return match_each_unsigned_integer_ptype(chunks->ptype(), [&]<class C>() {
        return take_search_typed<T, P, C>(taken, take.valid, include_nulls, *this, run, chunks->as_slice<C>());
      });
    });
  }));
  return patches_detail::assemble_taken(*this, take_indices.len(), std::move(pairs), take.validity, uint64_t{0},
                                        ctx);
}

}  // namespace tarnel
