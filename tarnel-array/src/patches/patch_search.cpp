// Finding the patch of a row: the binary search of unsigned arrays over the
// stored indices, narrowed to the row's 1024-row chunk when there are chunk
// offsets.
#include "patch_search.hpp"

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

namespace patches_detail {

TarnelResult<void> require_unsigned_ptype(PType ptype) {
  if (!ptype_is_unsigned_int(ptype)) return TarnelError::other(fmt::format("Unsupported ptype {}", ptype));
  return ok();
}

}  // namespace patches_detail

namespace {

// A null entry fails with the caller's message; the conversion to u64 reports its own error.
TarnelResult<uint64_t> read_index(const ArrayRef& array, uint64_t position, ExecutionCtx& ctx,
                                  std::string_view null_message) {
  TN_ASSIGN_OR_RETURN(Scalar value, array.scalar_at(position, ctx));
  if (value.is_null()) return TarnelError::other(std::string(null_message));
  return value.try_into_u64();
}

}  // namespace

// The dtype must be known to be primitive before as_ptype is asked for.
TarnelResult<SearchResult> search_patch_indices(const ArrayRef& indices, uint64_t target, ExecutionCtx& ctx) {
  if (!indices.dtype().is_primitive()) {
    return TarnelError::other(fmt::format("Patch indices must be unsigned integers, got {}", indices.dtype()));
  }
  const PType ptype = indices.dtype().as_ptype();
  TN_TRY(patches_detail::require_unsigned_ptype(ptype));
  return search_sorted(indices, target, ctx);
}

TarnelResult<uint64_t> Patches::chunk_offset_at(uint64_t j, ExecutionCtx& ctx) const {
  if (!chunk_offsets_) return TarnelError::other("chunk_offsets must be set to retrieve offset at index");
  return read_index(*chunk_offsets_, j, ctx, "chunk offset does not fit in usize");
}

// The position counts over all patches, even when the row has none: slice uses it as the boundary
// between dropped and kept patches. A row equal to array_len_ gives num_patches(), which a slice
// up to the end needs.
TarnelResult<SearchResult> Patches::search_index(uint64_t row, ExecutionCtx& ctx) const {
  if (!chunk_offsets_) return search_patch_indices(indices_, row + offset_, ctx);
  if (!offset_within_chunk_) return patches_detail::missing_offset_within_chunk();
  if (row >= array_len_) return SearchResult::not_found(num_patches());
  TN_ASSIGN_OR_RETURN(uint64_t base, chunk_offset_at(0, ctx));
  // With offset_ 1000, row 100 falls in chunk (1000 + 100) / 1024 = 1.
  const uint64_t chunk = ((offset_ % kChunkLen) + row) / kChunkLen;
  TN_ASSIGN_OR_RETURN(uint64_t first, chunk_offset_at(chunk, ctx));
  // Entries still count patches from before any slicing, so the first entry and the patches cut
  // from the first chunk are subtracted. With entries {20, 25} and 3 cut patches, chunk 1 starts
  // at 25 - 20 - 3 = 2, while chunk 0 saturates to 0.
  const uint64_t start = patches_detail::chunk_start(first, base, *offset_within_chunk_);
  uint64_t end = num_patches();
  if (chunk + 1 < chunk_offsets_->len()) {
    TN_ASSIGN_OR_RETURN(uint64_t next, chunk_offset_at(chunk + 1, ctx));
    end = std::min(end, patches_detail::chunk_start(next, base, *offset_within_chunk_));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef run, indices_.slice(start, end));
  TN_ASSIGN_OR_RETURN(SearchResult found, search_patch_indices(run, offset_ + row, ctx));
  // The search ran on the slice, so its position is moved back by start.
  return SearchResult{found.found, found.position + start};
}

// An empty optional means that the row has no patch; a patch whose value is null comes back as a
// null Scalar instead.
TarnelResult<std::optional<Scalar>> Patches::get_patched(uint64_t row, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(SearchResult found, search_index(row, ctx));
  if (!found.found) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(Scalar value, values_.scalar_at(found.position, ctx));
  return std::optional<Scalar>(std::move(value));
}

// Needs at least one patch, as does last_patched_row, where num_patches() - 1 would wrap at zero.
// As the indices ascend, the two bound all patched rows, and take_map uses them to pass over other
// rows.
TarnelResult<uint64_t> Patches::first_patched_row(ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(uint64_t index, read_index(indices_, 0, ctx, "index does not fit in usize"));
  return index - offset_;
}

TarnelResult<uint64_t> Patches::last_patched_row(ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(uint64_t index, read_index(indices_, num_patches() - 1, ctx, "index does not fit in usize"));
  return index - offset_;
}

}  // namespace tarnel
