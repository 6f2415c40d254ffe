#pragma once
// The predicate pass of bit-packed arrays, shared by between and compare:
// every block is unpacked into one scratch block that stays in the L1 cache,
// the patches of its rows are written over it, and the predicate's results
// are ORed 64 at a time into the result words at the block's first row.
// Neither the unpacked array nor an array of booleans is ever built.

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>

#include <fmt/format.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/buffer/bit_pack.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes::predicate {

// Hands rows [0, len) of blocks that start `offset` rows into block 0 to
// `sink(values, count, row)` block by block, in row order: block 0 alone
// from the offset when the offset is not 0 or there is one block, then the
// whole blocks, then the first (offset + len) mod 1024 values of a partial
// last block. `unpack(b, dst)` writes block b's 1024 values to dst; every
// call sees freshly unpacked values in `scratch`.
template <class U, class Unpack, class Sink>
TarnelResult<void> for_each_chunk(uint64_t offset, uint64_t len, U* scratch, Unpack&& unpack, Sink&& sink) {
  if (len == 0) return ok();
  const uint64_t end = offset + len;
  const uint64_t blocks = (end + FL_CHUNK_SIZE - 1) / FL_CHUNK_SIZE;
  const uint64_t tail = end % FL_CHUNK_SIZE;
  uint64_t row = 0;
  uint64_t b = 0;
  if (offset != 0 || blocks == 1) {
    unpack(uint64_t{0}, scratch);
    const uint64_t count = blocks == 1 ? len : FL_CHUNK_SIZE - offset;
    TN_TRY(sink(scratch + offset, count, row));
    row = count;
    b = 1;
  }
  const uint64_t full_end = tail != 0 ? blocks - 1 : blocks;
  for (; b < full_end; ++b) {
    unpack(b, scratch);
    TN_TRY(sink(scratch, uint64_t{FL_CHUNK_SIZE}, row));
    row += FL_CHUNK_SIZE;
  }
  if (b < blocks) {
    unpack(b, scratch);
    TN_TRY(sink(scratch, tail, row));
  }
  return ok();
}

// Walks the patches once, in index order, alongside the blocks: each call
// writes the patches of rows [row, row + count) over the block's values.
// Patches come from files, so one that lies before the block (indices out
// of order) or below the patch offset is an error; nothing is written
// outside the block and nothing is read past the patch values.
template <class U, class I>
class PatchCursor {
 public:
  PatchCursor(std::span<const I> indices, std::span<const U> values, uint64_t offset)
      : indices_(indices), values_(values), offset_(offset) {}

  TarnelResult<void> apply(U* block, uint64_t row, uint64_t count) {
    const uint64_t end = row + count;
    const size_t m = std::min(indices_.size(), values_.size());
    size_t p = next_;
    for (; p < m; ++p) {
      const uint64_t index = indices_[p];
      if (index < offset_) {
        return TarnelError::other(fmt::format("Patch index {} lies below the patch offset {}", index, offset_));
      }
      const uint64_t position = index - offset_;
      if (position >= end) break;
      if (position < row) {
        return TarnelError::other(fmt::format("Patch index {} is out of order: row {} comes after row {}", index,
                                              position, row));
      }
      block[position - row] = values_[p];
    }
    next_ = p;
    return ok();
  }

 private:
  std::span<const I> indices_;
  std::span<const U> values_;
  uint64_t offset_;
  size_t next_ = 0;
};

// The patch indices and values decoded, the values as the bits of U.
struct PatchLists {
  PrimitiveArray indices;
  PrimitiveArray values;
};

template <class U>
TarnelResult<PatchLists> patch_lists(const Patches& patches, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(patches.indices(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(patches.values(), ctx));
  if (!ptype_is_unsigned_int(indices.ptype())) return TarnelError::other("Patch indices must be unsigned integers");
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

// Runs `visit(values, count, row)` over every block of the array, each
// block with its patches applied.
template <class U, class Visit>
TarnelResult<void> for_each_patched_chunk(const BitPackedArray& array, Visit&& visit, ExecutionCtx& ctx) {
  const uint64_t n = array.len();
  if (n == 0) return ok();
  const U* packed = reinterpret_cast<const U*>(array.packed_bytes().data());
  const unsigned width = array.bit_width();
  const size_t block_words = fl_packed_words<U>(width);
  const FlTypedKernels<U>& kernels = fl_kernels().of<U>();
  alignas(64) U scratch[FL_CHUNK_SIZE];
  const uint64_t blocks = array.num_blocks();
  auto unpack = [&](uint64_t b, U* dst) {
    // The next block's words are on their way while this one unpacks.
    if (b + 1 < blocks) {
      const char* next = reinterpret_cast<const char*>(packed + (b + 1) * block_words);
      for (size_t at = 0; at < block_words * sizeof(U); at += 64) __builtin_prefetch(next + at);
    }
    kernels.unpack(width, packed + b * block_words, dst);
  };
  const std::optional<Patches> patches = array.patches();
  if (!patches) {
    return for_each_chunk<U>(array.offset(), n, scratch, unpack,
                             [&](U* values, uint64_t count, uint64_t row) -> TarnelResult<void> {
                               visit(static_cast<const U*>(values), count, row);
                               return ok();
                             });
  }
  TN_ASSIGN_OR_RETURN(PatchLists lists, patch_lists<U>(*patches, ctx));
  const std::span<const U> patch_values = lists.values.as_slice<U>();
  return match_each_unsigned_integer_ptype(lists.indices.ptype(), [&]<class I>() -> TarnelResult<void> {
    PatchCursor<U, I> cursor(lists.indices.as_slice<I>(), patch_values, patches->offset());
    return for_each_chunk<U>(array.offset(), n, scratch, unpack,
                             [&](U* values, uint64_t count, uint64_t row) -> TarnelResult<void> {
                               TN_TRY(cursor.apply(values, row, count));
                               visit(static_cast<const U*>(values), count, row);
                               return ok();
                             });
  });
}

// The Bool array of a predicate over every row of the array, with the
// array's validity; AllValid stands in for NonNullable when the result is
// nullable. `test_block(values, count, words)` writes the results of one
// block's values (count <= 1024) into ceil(count / 64) words, which are then
// ORed into the result at the block's row. A null row keeps whatever its
// stored value gave.
template <class U, class TestBlock>
TarnelResult<ArrayRef> evaluate(const BitPackedArray& array, TestBlock&& test_block, Nullability nullability,
                                ExecutionCtx& ctx) {
  const uint64_t n = array.len();
  const uint64_t nwords = (n + 63) / 64;
  BufferMut<uint64_t> words = BufferMut<uint64_t>::zeroed(nwords);
  uint64_t* out = words.data();
  TN_TRY(for_each_patched_chunk<U>(
      array,
      [&](const U* values, uint64_t count, uint64_t row) {
        uint64_t block[FL_CHUNK_SIZE / 64];
        test_block(values, static_cast<size_t>(count), block);
        pack_words_at(out, nwords, row, count, [&](uint64_t k) { return block[k]; });
      },
      ctx));
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  BitBuffer bits(bytes.slice(0, (n + 7) / 8), n);
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  if (nullability == Nullability::Nullable && validity.kind() == Validity::Kind::NonNullable) {
    validity = Validity::all_valid();
  }
  TN_ASSIGN_OR_RETURN(BoolArray result, BoolArray::try_new(std::move(bits), std::move(validity)));
  return std::move(result).into_array();
}

// What the block kernels XOR values with so that unsigned order is T's order.
template <class T>
constexpr std::make_unsigned_t<T> order_flip() {
  using U = std::make_unsigned_t<T>;
  return std::is_signed_v<T> ? static_cast<U>(U{1} << (sizeof(T) * 8 - 1)) : U{0};
}

}  // namespace tarnel::fastlanes::predicate
