// The lane layout: patches regrouped by 1024-row chunk and by lane without
// sorting. A counting pass sizes each (chunk, lane) group, a prefix sum
// turns the counts into starts, a placement pass writes every patch at its
// group's cursor, and a restoring pass brings the cursors back to the starts.
#include <limits>

#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

namespace {

constexpr uint64_t kChunk = Patched::kChunkLen;
constexpr uint64_t kMaxChunks = uint64_t{1} << 32;

template <class V>
constexpr uint64_t lanes_for() {
  return sizeof(V) == 8 ? 16 : 32;
}

// Index type I, value type V. Every index must lie in [offset, offset + array_len).
template <class I, class V>
TarnelResult<TransposedPatches> transpose_patches_typed(std::span<const I> indices, std::span<const V> values,
                                                        uint64_t offset, uint64_t array_len) {
  constexpr uint64_t n_lanes = lanes_for<V>();
  const uint64_t chunks = array_len / kChunk + (array_len % kChunk != 0 ? 1 : 0);
  if (chunks >= kMaxChunks) {
    return TarnelError::other("Cannot transpose patches for array with >= 4 trillion elements");
  }
  if (indices.size() != values.size() || indices.size() > std::numeric_limits<uint32_t>::max()) {
    return TarnelError::other(
        fmt::format("Cannot transpose {} patch indices with {} values", indices.size(), values.size()));
  }
  const auto group_of = [&](uint64_t position) { return (position / kChunk) * n_lanes + position % n_lanes; };
  for (const I x : indices) {
    if (uint64_t{x} < offset || uint64_t{x} - offset >= array_len) {
      return TarnelError::other(fmt::format("Patch index {}, offset {} lies outside the {} rows of the array",
                                            uint64_t{x}, offset, array_len));
    }
  }
  BufferMut<uint32_t> lane_offsets = BufferMut<uint32_t>::zeroed(chunks * n_lanes + 1);
  BufferMut<uint16_t> patch_indices = BufferMut<uint16_t>::zeroed(indices.size());
  BufferMut<V> patch_values = BufferMut<V>::zeroed(values.size());
  for (const I x : indices) ++lane_offsets[group_of(x - offset) + 1];
  for (size_t g = 1; g < lane_offsets.len(); ++g) lane_offsets[g] += lane_offsets[g - 1];
  for (size_t j = 0; j < indices.size(); ++j) {
    const uint64_t position = indices[j] - offset;
    uint32_t& cursor = lane_offsets[group_of(position)];
    patch_indices[cursor] = static_cast<uint16_t>(position % kChunk);
    patch_values[cursor] = values[j];
    ++cursor;
  }
  for (const I x : indices) --lane_offsets[group_of(x - offset)];
  return TransposedPatches{std::move(lane_offsets).freeze(), std::move(patch_indices).freeze(),
                           std::move(patch_values).freeze().into_byte_buffer(), n_lanes};
}

}  // namespace

TarnelResult<TransposedPatches> transpose_patches(const Patches& patches, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(patches.indices(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(patches.values(), ctx));
  if (!ptype_is_unsigned_int(indices.ptype())) {
    return TarnelError::other(fmt::format("Unsupported ptype {}", indices.ptype()));
  }
  return match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() {
    return match_each_ptype(values.ptype(), [&]<class V>() {
      return transpose_patches_typed<I, V>(indices.as_slice<I>(), values.as_slice<V>(), patches.offset(),
                                           patches.array_len());
    });
  });
}

}  // namespace tarnel
