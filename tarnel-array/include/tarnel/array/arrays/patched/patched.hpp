#pragma once
// Patched arrays: an inner array whose values at a few rows are replaced.
// Rows are grouped in chunks of 1024 (the block of the bit-packed encodings
// that produce them), each chunk split into lanes; the patches of one
// (chunk, lane) pair sit together. Slots: 0 "inner", 1 "lane_offsets" (u32,
// one entry per pair in chunk-major order plus a closing one), 2
// "patch_indices" (u16, the position inside the chunk), 3 "patch_values"
// (the array's type, never null). Row r lies at position r + offset of the
// chunk space. Experimental: its plug-in is registered only on request.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/plugin.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/buffer/byte_buffer.hpp"

namespace tarnel {

class Mask;

struct PatchedData {
  uint64_t n_lanes = 0;  // lanes per 1024-row chunk
  uint64_t offset = 0;   // position of row 0 inside the first chunk

  void fmt_debug(DebugWriter& w) const;
};

struct Patched {
  using Data = PatchedData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::patched::vtable::Patched";
  static Id id();

  static constexpr uint64_t kChunkLen = 1024;

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static std::optional<ArrayRef> nth_child(const Data& data, const ArrayRef& array, size_t index);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Filter and slice parents (patched_parents.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // The inner array's canonical form with the patches written over it.
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
  // The inner array appended, then the patches written over the rows it added.
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
};

class Patches;

// Patches regrouped by chunk and lane (patched_transpose.cpp): the slots
// "lane_offsets" (u32, chunk count × n_lanes + 1 entries), "patch_indices"
// (u16 positions within the chunk) and "patch_values" (the values' type,
// copied bit for bit), and the lane count: 16 for 64-bit values, else 32.
struct TransposedPatches {
  Buffer<uint32_t> lane_offsets;
  Buffer<uint16_t> patch_indices;
  ByteBuffer patch_values;
  uint64_t n_lanes = 0;
};

// Regroups the patches (executed with `ctx`); a patch outside the patches'
// rows, or more than 2^32 - 1 chunks, is an error.
TarnelResult<TransposedPatches> transpose_patches(const Patches& patches, ExecutionCtx& ctx);

class PatchedArray {
 public:
  static Id id() { return Patched::id(); }
  // Entries of "lane_offsets" for `len` rows starting at `offset`:
  // ceil((len + offset) / 1024) × n_lanes + 1.
  static uint64_t lane_offsets_len(uint64_t len, uint64_t offset, uint64_t n_lanes);

  // Validated parts; `n_lanes` must be positive and divide 1024.
  static TarnelResult<ArrayRef> try_new(ArrayRef inner, uint64_t n_lanes, uint64_t offset, ArrayRef lane_offsets,
                                        ArrayRef patch_indices, ArrayRef patch_values);
  static std::optional<PatchedArray> from_array(ArrayRef array);
  // Parts put together without checks.
  static ArrayRef new_unchecked(DType dtype, uint64_t len, ArrayRef inner, ArrayRef lane_offsets,
                                ArrayRef patch_indices, ArrayRef patch_values, uint64_t n_lanes, uint64_t offset);
  // A primitive array and its exceptions (over the same rows) as a patched
  // array with offset 0 (patched_from_patches.cpp). The patch values must
  // have the array's type (declared nullable or not when the array is
  // nullable) and hold no null.
  static TarnelResult<ArrayRef> from_patches(ArrayRef inner, const Patches& patches, ExecutionCtx& ctx);

  // The rebuild from a serialized node (`PatchedMetadata`, four children).
  static TarnelResult<ArrayParts<Patched>> deserialize(const DType& dtype, uint64_t len,
                                                       std::span<const uint8_t> metadata,
                                                       const ArrayChildren& children);
  // n_patches, n_lanes and offset as fields 1 to 3; each must fit in 32 bits.
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const ArrayRef& array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  uint64_t n_lanes() const { return array_.data<Patched>().n_lanes; }
  uint64_t offset() const { return array_.data<Patched>().offset; }
  // Slot `index` (0 inner, 1 lane_offsets, 2 patch_indices, 3 patch_values).
  const ArrayRef& child(size_t index) const;
  const ArrayRef& inner() const { return child(0); }

  // Rows [start, end): the inner array sliced and the lane offsets cut to the
  // chunks that the rows touch; the patches themselves are kept.
  TarnelResult<std::optional<ArrayRef>> slice(uint64_t start, uint64_t end) const;
  // A mask keeping some rows (patched_filter.cpp): a filter over the array
  // narrowed to the whole chunks from the first to the last kept row; none
  // when no chunk can be dropped.
  TarnelResult<std::optional<ArrayRef>> filter(const Mask& mask) const;

  // The patches that land inside the array, as row positions (ascending
  // within each lane) and the index of their value in "patch_values".
  struct RowPatches {
    std::vector<uint64_t> rows;
    std::vector<uint64_t> value_indices;
  };
  TarnelResult<RowPatches> row_patches(ExecutionCtx& ctx) const;

 private:
  explicit PatchedArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

struct PatchedPlugin {
  using Encoding = Patched;
  static constexpr std::string_view name = "Patched";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const PatchedData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<Patched>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle> buffers,
                                                 const ArrayChildren& children, const TarnelSession& session);
};

class EncodingTables;

// Adds the patched encoding's plug-in, kernels, rules and aggregate kernels.
void register_patched(const EncodingTables& tables);

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Patched>::table;
