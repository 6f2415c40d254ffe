#pragma once
// `Patches`: the exceptions of an array of `array_len` rows, as a list of
// strictly increasing unsigned stored indices (index i replaces row
// i - offset) with one replacement value each. Encodings whose compact form
// cannot hold every value (bit-packing, ALP, sparse) keep the rest as
// patches and carry them through every operation with the calls below.
//
// Optional chunk offsets narrow every search to one 1024-row chunk: entry j
// belongs to the chunk (offset + 0) / 1024 + j and, less entry 0 and less
// `offset_within_chunk` (saturating at 0), is the position of the first
// patch of that chunk or a later one. Slicing keeps them (raising the offset
// and `offset_within_chunk`); filter, take and explicit masks drop them.
//
// Patches are immutable; copies share their arrays. An operation whose
// result would hold no patch returns an empty optional, never empty patches.
// Operations that read values take the caller's execution context.

#include <cstdint>
#include <functional>
#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrays/primitive/primitive_search_sorted.hpp"
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/proto/schema.hpp"

namespace tarnel {

class ExecutionCtx;
class Mask;
class Scalar;

// What an encoding keeps of its patches in its data record; the arrays live
// in three consecutive slots ("patch_indices", "patch_values",
// "patch_chunk_offsets", the last empty without chunk offsets).
struct PatchesData {
  uint64_t offset = 0;
  std::optional<uint64_t> offset_within_chunk{};

  bool operator==(const PatchesData&) const = default;
  void fmt_debug(DebugWriter& w) const;
};

// The serialized description of patches, nested in the metadata of the
// encodings that hold them. Neither the array length nor the values' type is
// recorded: both are the owning array's.
struct PatchesMetadata {
  uint64_t len = 0;  // number of patches
  uint64_t offset = 0;
  int32_t indices_ptype = 0;  // PType code of the indices
  std::optional<uint64_t> chunk_offsets_len{};
  std::optional<int32_t> chunk_offsets_ptype{};
  std::optional<uint64_t> offset_within_chunk{};
  TARNEL_PROTO_MESSAGE(PatchesMetadata);

  // The non-nullable type of patch indices (or chunk offsets) from a type
  // code read from a file: a code outside the enumeration, or one of a type
  // other than u8 to u64, fails.
  static TarnelResult<DType> indices_dtype(int32_t code);
};

class Patches {
 public:
  static constexpr uint64_t kChunkLen = 1024;

  // ---- Construction (patches.cpp) -----------------------------------------
  // Checks, in order: equal lengths, non-nullable unsigned indices, no more
  // indices than rows, at least one index; then, for plain integer indices
  // in host memory, that every index lies in [offset, offset + array_len)
  // and that they strictly increase; chunk offsets, when given, must be
  // non-nullable unsigned integers. `offset_within_chunk` is 0 with chunk
  // offsets and absent without.
  static TarnelResult<Patches> try_new(uint64_t array_len, uint64_t offset, ArrayRef indices, ArrayRef values,
                                       std::optional<ArrayRef> chunk_offsets = std::nullopt);

  // Patches of a node read from a file, whose every part is a claim: the
  // checks of `try_new`, on indices of any encoding (read through `ctx`), and
  // chunk offsets (with `offset_within_chunk`, kept only beside them) that
  // place every chunk's patches where the indices put them, so that the
  // chunked searches and a walk over all patches agree.
  static TarnelResult<Patches> try_from_node(uint64_t array_len, uint64_t offset, ArrayRef indices, ArrayRef values,
                                             std::optional<ArrayRef> chunk_offsets,
                                             std::optional<uint64_t> offset_within_chunk, ExecutionCtx& ctx);
  // What `try_from_node` checks of the indices and chunk offsets beyond the
  // types: indices that rise strictly inside the rows, and chunk offsets
  // (`offset_within_chunk` 0 when absent) that place every chunk's patches
  // where the indices put them. For readers that take some rows of a node
  // without rebuilding its patches whole.
  static TarnelResult<void> check_node_indices(uint64_t array_len, uint64_t offset, const ArrayRef& indices,
                                               const std::optional<ArrayRef>& chunk_offsets,
                                               std::optional<uint64_t> offset_within_chunk, ExecutionCtx& ctx);

  // Rebuilt from an encoding's data record and slots, without checks (the
  // encoding validated them when it was built). No data: no patches.
  static std::optional<Patches> from_slots(const std::optional<PatchesData>& data, uint64_t array_len,
                                           const ArraySlots& slots, size_t indices_slot, size_t values_slot,
                                           size_t chunk_offsets_slot);
  // The three slots, appended in order (patch_slots.cpp). Absent patches, or
  // absent chunk offsets, leave their slots empty.
  static void append_to_slots(const std::optional<Patches>& patches, ArraySlots& slots);
  // The serialized description, for an owner of `array_len` rows of `dtype`.
  TarnelResult<PatchesMetadata> to_metadata(uint64_t array_len, const DType& dtype) const;
  PatchesData to_data() const { return {offset_, offset_within_chunk_}; }

  // ---- Fields --------------------------------------------------------------
  uint64_t array_len() const { return array_len_; }
  uint64_t offset() const { return offset_; }
  const ArrayRef& indices() const { return indices_; }
  const ArrayRef& values() const { return values_; }
  const std::optional<ArrayRef>& chunk_offsets() const { return chunk_offsets_; }
  std::optional<uint64_t> offset_within_chunk() const { return offset_within_chunk_; }
  uint64_t num_patches() const { return indices_.len(); }
  const DType& dtype() const { return values_.dtype(); }
  PType indices_ptype() const { return indices_.dtype().as_ptype(); }

  // ---- Search and point lookup (patch_search.cpp) --------------------------
  // The patch of `row`, narrowed to its chunk when there are chunk offsets
  // (rows at or past `array_len` are then not found at num_patches()).
  TarnelResult<SearchResult> search_index(uint64_t row, ExecutionCtx& ctx) const;
  // Entry `j` of the chunk offsets.
  TarnelResult<uint64_t> chunk_offset_at(uint64_t j, ExecutionCtx& ctx) const;
  // The patch value of `row` (a null scalar for a null patch value), or none.
  TarnelResult<std::optional<Scalar>> get_patched(uint64_t row, ExecutionCtx& ctx) const;
  // The rows of the first and the last patch.
  TarnelResult<uint64_t> first_patched_row(ExecutionCtx& ctx) const;
  TarnelResult<uint64_t> last_patched_row(ExecutionCtx& ctx) const;

  // ---- Slice, filter, mask (patch_slice.cpp, patch_filter.cpp) --------------
  // Rows [start, stop): raises the offset, keeps the stored indices and the
  // chunk offsets (cut to the chunks the rows touch).
  TarnelResult<std::optional<Patches>> slice(uint64_t start, uint64_t stop, ExecutionCtx& ctx) const;
  // The rows `mask` keeps, renumbered (u64 indices, no chunk offsets).
  TarnelResult<std::optional<Patches>> filter(const Mask& mask, ExecutionCtx& ctx) const;
  // The same rows where a set bit of `mask` makes a row null: the patches of
  // those rows go, the values become nullable.
  TarnelResult<std::optional<Patches>> mask(const Mask& mask, ExecutionCtx& ctx) const;
  // New values of the same length, everything else unchanged.
  TarnelResult<Patches> map_values(const std::function<TarnelResult<ArrayRef>(const ArrayRef&)>& f) const;

  // ---- Take (patch_take.cpp, patch_take_search.cpp) --------------------------
  // The patches of the rows at `take_indices` (any integer array): indices
  // are take positions, `array_len` the number of take indices. A valid take
  // index past the rows (a negative one included) is an error. A null take
  // index yields nothing; with `take_including_nulls` it yields a patch with
  // a null value (for sparse arrays whose fill is not null).
  TarnelResult<std::optional<Patches>> take(const ArrayRef& take_indices, ExecutionCtx& ctx) const;
  TarnelResult<std::optional<Patches>> take_including_nulls(const ArrayRef& take_indices, ExecutionCtx& ctx) const;
  // The two methods the entries choose between (by map below five patches
  // per take index, by search from there on); both give the same result.
  TarnelResult<std::optional<Patches>> take_map(const ArrayRef& take_indices, bool include_nulls,
                                                ExecutionCtx& ctx) const;
  TarnelResult<std::optional<Patches>> take_search(const ArrayRef& take_indices, bool include_nulls,
                                                   ExecutionCtx& ctx) const;

  // Parts put together without checks: for operations whose result keeps
  // the invariants by construction.
  static Patches from_parts_unchecked(uint64_t array_len, uint64_t offset, ArrayRef indices, ArrayRef values,
                                      std::optional<ArrayRef> chunk_offsets,
                                      std::optional<uint64_t> offset_within_chunk);

 private:
  Patches() = default;
  uint64_t array_len_ = 0;
  uint64_t offset_ = 0;
  ArrayRef indices_;
  ArrayRef values_;
  std::optional<ArrayRef> chunk_offsets_;
  std::optional<uint64_t> offset_within_chunk_;
};

// The plain search over a sorted array of stored indices for a stored value
// (row + offset), whatever the encoding of the array.
TarnelResult<SearchResult> search_patch_indices(const ArrayRef& indices, uint64_t target, ExecutionCtx& ctx);

}  // namespace tarnel
