#pragma once
// The block walks every reader of bit-packed data shares, and the writing
// of patches into decoded values.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes::blocks {

// Visits the blocks of rows [0, len) that start `offset` rows into block 0,
// in row order: visit(b, first, count, row) gets block b's slots
// [first, first + count), which hold rows [row, row + count). Block 0 comes
// from the offset (all of the rows when it is the only block), then whole
// blocks, then the first (offset + len) mod 1024 slots of a partial last
// block. A visit that returns false ends the walk; the result says whether
// every block was visited. No rows, no visit.
template <class Visit>
bool for_each_block(uint64_t offset, uint64_t len, Visit&& visit) {
  uint64_t row = 0;
  for (uint64_t b = 0; row < len; ++b) {
    const uint64_t first = b == 0 ? offset : 0;
    const uint64_t count = std::min<uint64_t>(FL_CHUNK_SIZE - first, len - row);
    if (!visit(b, first, count, row)) return false;
    row += count;
  }
  return true;
}

// Patches come from files. Their indices are of an unsigned type, and each
// one, less the patch offset, names a row of the output.
inline TarnelResult<void> check_index_ptype(PType ptype) {
  if (!ptype_is_unsigned_int(ptype)) return TarnelError::other(fmt::format("Unsupported ptype {}", ptype));
  return ok();
}

inline TarnelError patch_index_out_of_bounds() { return TarnelError::other("index out of bounds"); }

// The output row of a patch index: an index below the offset wraps to a huge
// row, which every caller refuses with the rows it holds.
inline uint64_t patch_row(uint64_t index, uint64_t offset) { return index - offset; }

// The patch indices and values decoded, the values as the bits of U.
struct PatchLists {
  PrimitiveArray indices;
  PrimitiveArray values;
};

template <class U>
TarnelResult<PatchLists> patch_lists(const Patches& patches, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(patches.indices(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(patches.values(), ctx));
  TN_TRY(check_index_ptype(indices.ptype()));
  if (indices.len() != values.len()) {
    return TarnelError::other(
        fmt::format("Patch indices length {} != patch values length {}", indices.len(), values.len()));
  }
  if (!ptype_is_int(values.ptype()) || ptype_to_unsigned(values.ptype()) != ptype_of<U>) {
    return TarnelError::other(fmt::format("Patch values of {} do not fit {}", values.ptype(), ptype_of<U>));
  }
  PrimitiveArray bits = values.reinterpret_cast_(ptype_of<U>);
  return PatchLists{std::move(indices), std::move(bits)};
}

// Writes into `values`, which hold rows [start, end), every patch whose row
// (index - offset, wrapping) lies there, walking the pairs from the first
// and stopping at the first one at or past `end` (the indices ascend). A
// pair before `start` is skipped. Both lists must be as long as each other,
// and a write outside `values` can only come from indices out of order:
// both are the caller's bugs and stop.
template <class U, class I>
void apply_chunk_patches(std::span<U> values, uint64_t start, uint64_t end, std::span<const I> indices,
                         std::span<const U> patch_values, uint64_t offset) {
  for (size_t j = 0; j < indices.size(); ++j) {
    const uint64_t position = static_cast<uint64_t>(indices[j]) - offset;
    if (position < start) continue;
    if (position >= end) return;
    if (j >= patch_values.size()) {
      tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", patch_values.size(), j));
    }
    const uint64_t at = position - start;
    if (at >= values.size()) {
      tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", values.size(), at));
    }
    values[at] = patch_values[j];
  }
}

// The same for patch indices of any unsigned type.
template <class U>
TarnelResult<void> apply_chunk_patches(std::span<U> values, uint64_t start, uint64_t end, const PrimitiveArray& indices,
                                       std::span<const U> patch_values, uint64_t offset) {
  TN_TRY(check_index_ptype(indices.ptype()));
  match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() {
    apply_chunk_patches<U, I>(values, start, end, indices.as_slice<I>(), patch_values, offset);
  });
  return ok();
}

// Decodes rows [offset, offset + len) of the blocks into `out` (len values):
// `decode(b, dst)` writes the 1024 values of block b to dst. Whole blocks go
// straight into `out`; the first (when it starts inside) and a partial last
// one pass through a scratch block.
template <class U, class Decode>
void walk(uint64_t offset, uint64_t len, U* out, Decode&& decode) {
  if (len == 0) return;
  const uint64_t end = offset + len;
  const uint64_t blocks = (end + FL_CHUNK_SIZE - 1) / FL_CHUNK_SIZE;
  alignas(64) U scratch[FL_CHUNK_SIZE];
  uint64_t pos = 0;
  uint64_t b = 0;
  if (offset != 0 || blocks == 1) {
    decode(uint64_t{0}, scratch);
    const uint64_t n = std::min<uint64_t>(len, FL_CHUNK_SIZE - offset);
    std::memcpy(out, scratch + offset, n * sizeof(U));
    pos = n;
    b = 1;
  }
  const uint64_t full_end = end % FL_CHUNK_SIZE != 0 ? blocks - 1 : blocks;
  for (; b < full_end; ++b) {
    decode(b, out + pos);
    pos += FL_CHUNK_SIZE;
  }
  if (b < blocks) {
    decode(b, scratch);
    std::memcpy(out + pos, scratch, (len - pos) * sizeof(U));
  }
}

// A decode whose output is at least this large writes its blocks around
// the caches (the kernels' streamed twins), each block that starts on a
// cache line: the buffer's start does, and an offset inside the first block
// moves the others off.
inline constexpr uint64_t kStreamedOutputBytes = uint64_t{8} << 20;

template <class U>
bool streams_output(uint64_t len) {
  return len * sizeof(U) >= kStreamedOutputBytes;
}

inline bool on_cache_line(const void* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

// Writes every patch value (plus `reference`, wrapping) at its row. A null
// patch value, or an index outside [offset, offset + rows), is an error;
// nothing past `out` is ever written.
template <class U>
TarnelResult<void> write_patches(std::span<U> out, const Patches& patches, U reference, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(patches.indices(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(patches.values(), ctx));
  if (indices.len() != values.len()) {
    return TarnelError::other(
        fmt::format("Patch indices length {} != patch values length {}", indices.len(), values.len()));
  }
  TN_ASSIGN_OR_RETURN(bool all_valid, values.array().all_valid(ctx));
  if (!all_valid) return TarnelError::other("Patch values must be all valid");
  const PrimitiveArray bits = values.reinterpret_cast_(ptype_to_unsigned(values.ptype()));
  if (bits.ptype() != ptype_of<U>) {
    return TarnelError::other(fmt::format("Patch values of {} do not fit {}", values.ptype(), ptype_of<U>));
  }
  const std::span<const U> patch_values = bits.as_slice<U>();
  const uint64_t offset = patches.offset();
  TN_TRY(check_index_ptype(indices.ptype()));
  return match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<void> {
    const std::span<const I> at = indices.as_slice<I>();
    for (size_t k = 0; k < at.size(); ++k) {
      const uint64_t row = patch_row(at[k], offset);
      if (row >= out.size()) return patch_index_out_of_bounds();
      out[row] = static_cast<U>(patch_values[k] + reference);
    }
    return ok();
  });
}

}  // namespace tarnel::fastlanes::blocks
