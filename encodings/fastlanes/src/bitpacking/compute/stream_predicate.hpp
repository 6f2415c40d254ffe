// The predicate pass of bit-packed arrays, shared by between and compare:
// each block's packed words are unpacked and tested in registers, writing
// the block's 1024 result bits straight into the result words (the values
// are never stored), and the few patched rows then have their bits set from
// their true values. The result's bits start at the array's offset inside
// block 0, so no bit is ever shifted.
#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>

#include <fmt/format.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"
#include "range_test.hpp"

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

// Sets the bit of every patched row from the patch value. Patches come from
// files: an index below the patch offset, past the array, or before the one
// ahead of it is an error, and no bit outside the result is touched.
template <class U>
TarnelResult<void> fix_patched_bits(uint64_t* words, uint64_t first_bit, uint64_t len, const Patches& patches,
                                    const RangeTest<U>& test, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PatchLists lists, patch_lists<U>(patches, ctx));
  const std::span<const U> values = lists.values.as_slice<U>();
  const uint64_t patch_offset = patches.offset();
  return match_each_unsigned_integer_ptype(lists.indices.ptype(), [&]<class I>() -> TarnelResult<void> {
    const std::span<const I> indices = lists.indices.as_slice<I>();
    uint64_t previous = 0;
    for (size_t k = 0; k < indices.size(); ++k) {
      const uint64_t index = indices[k];
      if (index < patch_offset) {
        return TarnelError::other(fmt::format("Patch index {} lies below the patch offset {}", index, patch_offset));
      }
      const uint64_t position = index - patch_offset;
      if (position >= len) return TarnelError::other(fmt::format("Patch index {} exceeds len {}", position, len));
      if (position < previous) {
        return TarnelError::other(
            fmt::format("Patch index {} is out of order: row {} comes after row {}", index, position, previous));
      }
      previous = position;
      const uint64_t bit = first_bit + position;
      const uint64_t one = uint64_t{1} << (bit % 64);
      words[bit / 64] = test.holds(values[k]) ? words[bit / 64] | one : words[bit / 64] & ~one;
    }
    return ok();
  });
}

// The Bool array of `test` over every row of the array, with the array's
// validity; AllValid stands in for NonNullable when the result is nullable.
// A null row keeps whatever its stored value gave.
template <class U>
TarnelResult<ArrayRef> evaluate(const BitPackedArray& array, const RangeTest<U>& test, Nullability nullability,
                                ExecutionCtx& ctx) {
  const uint64_t n = array.len();
  const uint64_t offset = array.offset();
  const uint64_t blocks = n == 0 ? 0 : array.num_blocks();
  constexpr uint64_t kBlockWords = FL_CHUNK_SIZE / 64;
  // Every word is written below, so the buffer starts uninitialised (which
  // lets a large one come from the allocator's kept blocks, not fresh pages).
  BufferMut<uint64_t> words = BufferMut<uint64_t>::with_capacity(blocks * kBlockWords);
  uint64_t* out = words.spare_capacity().data();
  const U* packed = reinterpret_cast<const U*>(array.packed_bytes().data());
  const unsigned width = array.bit_width();
  const size_t block_words = fl_packed_words<U>(width);
  const FlTypedKernels<U>& kernels = fl_kernels().of<U>();
  const uint64_t negate = test.negate ? ~uint64_t{0} : uint64_t{0};
  for (uint64_t b = 0; b < blocks; ++b) {
    // The next block's words are on their way while this one is tested.
    if (b + 1 < blocks) {
      const char* next = reinterpret_cast<const char*>(packed + (b + 1) * block_words);
      for (size_t at = 0; at < block_words * sizeof(U); at += 64) __builtin_prefetch(next + at);
    }
    uint64_t* block = out + b * kBlockWords;
    kernels.unpack_in_range(width, packed + b * block_words, test.low, test.span, block);
    for (uint64_t k = 0; k < kBlockWords; ++k) block[k] ^= negate;
  }
  words.set_len(blocks * kBlockWords);
  if (const std::optional<Patches> patches = array.patches()) {
    TN_TRY(fix_patched_bits<U>(out, offset, n, *patches, test, ctx));
  }
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  BitBuffer bits = n == 0 ? BitBuffer() : BitBuffer::new_with_offset(std::move(bytes), n, offset);
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  if (nullability == Nullability::Nullable && validity.kind() == Validity::Kind::NonNullable) {
    validity = Validity::all_valid();
  }
  TN_ASSIGN_OR_RETURN(BoolArray result, BoolArray::try_new(std::move(bits), std::move(validity)));
  return std::move(result).into_array();
}

}  // namespace tarnel::fastlanes::predicate
