#pragma once
// The predicate pass of bit-packed arrays, shared by between and compare.
// The blocks go to a sink in row order, each as its packed words; the sink
// unpacks and tests them a row of lanes at a time in registers (the fused
// block kernel), so the values are never stored, and writes the block's
// result bits at the block's first row. The values tested are the stored
// bits or the signed values whose zig-zag images they are (`PackedForm`). Without patches that is the plain
// sink; with them the patched sink also takes, through a cursor that only
// moves forward, the patches of the block's rows, whose values then stand
// in the test for the packed ones at their rows.

#include <cstdint>
#include <span>

#include <immintrin.h>

#include <fmt/format.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>

#include "../bitpacked_blocks.hpp"
#include "range_test.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes::predicate {

inline constexpr uint64_t kBlockWords = FL_CHUNK_SIZE / 64;

// The type of the values a predicate in `form` tests.
inline PType tested_ptype(const BitPackedArray& array, PackedForm form) {
  return form == PackedForm::ZigZag ? ptype_to_signed(array.ptype()) : array.ptype();
}

// Writes bits [first, first + count) of a block's 16 result words, each
// XORed with `flip`, to result bits [position, position + count). Calls come
// in row order from bit 0, each where the last one ended, so every word is
// stored whole once: the bits below `position` of its first word are the
// last call's, those above the last bit written are zero, and the words
// need no clearing beforehand. The result's words must reach the last bit.
inline void write_block_bits(std::span<uint64_t> words, uint64_t position, const uint64_t* bits, uint64_t first,
                             uint64_t count, uint64_t flip) {
  if (count == 0) return;
  const uint64_t end = position + count;
  const uint64_t needed = end / 64 + (end % 64 != 0 ? 1 : 0);
  if (words.size() < needed) {
    tarnel_stop(fmt::format("words slice has {} entries, need at least {}", words.size(), needed));
  }
  uint64_t* out = words.data() + position / 64;
  const unsigned shift = static_cast<unsigned>(position % 64);
  const uint64_t whole = count / 64;
  const uint64_t rest = count % 64;
  const uint64_t rest_mask = (uint64_t{1} << rest) - 1;
  // `group(k)`: block bits [first + 64 k, first + 64 k + 64), zero past the block.
  auto place = [&](auto&& group) {
    if (shift == 0) {
      for (uint64_t k = 0; k < whole; ++k) out[k] = group(k) ^ flip;
      if (rest != 0) out[whole] = (group(whole) ^ flip) & rest_mask;
      return;
    }
    uint64_t carry = out[0] & ((uint64_t{1} << shift) - 1);
    for (uint64_t k = 0; k < whole; ++k) {
      const uint64_t g = group(k) ^ flip;
      out[k] = carry | (g << shift);
      carry = g >> (64 - shift);
    }
    uint64_t next = whole;
    if (rest != 0) {
      const uint64_t g = (group(whole) ^ flip) & rest_mask;
      out[whole] = carry | (g << shift);
      carry = g >> (64 - shift);
      next = whole + 1;
    }
    if (position / 64 + next < needed) out[next] = carry;
  };
  const uint64_t* src = bits + first / 64;
  const unsigned from = static_cast<unsigned>(first % 64);
  if (from == 0 && count == FL_CHUNK_SIZE && shift != 0) {
    // A whole block off a word boundary (every block after the first of an
    // array whose offset is not a multiple of 64): two words per step,
    // each word's high bits carried into the next one's low bits.
    const __m128i left = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m128i right = _mm_cvtsi32_si128(static_cast<int>(64 - shift));
    const __m128i negate = _mm_set1_epi64x(static_cast<long long>(flip));
    __m128i carried = _mm_set_epi64x(static_cast<long long>(out[0] & ((uint64_t{1} << shift) - 1)), 0);
    for (uint64_t k = 0; k < kBlockWords; k += 2) {
      const __m128i g = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)), negate);
      const __m128i high = _mm_srl_epi64(g, right);
      const __m128i low_in = _mm_alignr_epi8(high, carried, 8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_or_si128(_mm_sll_epi64(g, left), low_in));
      carried = high;
    }
    if (position / 64 + kBlockWords < needed) out[kBlockWords] = static_cast<uint64_t>(_mm_extract_epi64(carried, 1));
  } else if (from == 0) {
    place([&](uint64_t k) { return src[k]; });
  } else {
    const uint64_t src_words = kBlockWords - first / 64;
    place([&](uint64_t k) { return (src[k] >> from) | (k + 1 < src_words ? src[k + 1] << (64 - from) : 0); });
  }
}

// The sink of arrays without patches: block (packed words of one block) ->
// its slots [first, first + count) tested, as result bits from `position`.
template <class U>
class PlainPredicateSink {
 public:
  PlainPredicateSink(std::span<uint64_t> words, const StreamPredicate<U>& predicate, unsigned width,
                     PackedForm form = PackedForm::Stored)
      : words_(words), predicate_(predicate), width_(width), zigzag_(form == PackedForm::ZigZag),
        in_range_(zigzag_ ? fl_kernels().of<U>().unpack_zigzag_in_range : fl_kernels().of<U>().unpack_in_range),
        flip_(predicate.negate ? ~uint64_t{0} : uint64_t{0}) {}

  void operator()(const U* block, uint64_t first, uint64_t count, uint64_t position) const {
    test(block, first, count, position, [](uint64_t*) {});
  }

  // The same, `overlay` changing the block's 16 words of range bits (slot s
  // at bit s, before any negation) ahead of their writing.
  template <class Overlay>
  void test(const U* block, uint64_t first, uint64_t count, uint64_t position, Overlay&& overlay) const {
    // A whole block at a word boundary is the result's next 16 words as
    // they stand: the kernel writes them in place.
    if (first == 0 && count == FL_CHUNK_SIZE && position % 64 == 0 && position / 64 + kBlockWords <= words_.size()) {
      uint64_t* bits = words_.data() + position / 64;
      in_range_(width_, block, predicate_.low, predicate_.span, bits);
      overlay(bits);
      for (uint64_t k = 0; k < kBlockWords; ++k) bits[k] ^= flip_;
      return;
    }
    alignas(64) uint64_t bits[kBlockWords];
    in_range_(width_, block, predicate_.low, predicate_.span, bits);
    overlay(bits);
    write_block_bits(words_, position, bits, first, count, flip_);
  }

  // The range bit of one stored value, as the kernel computes it.
  bool bit_of(U value) const {
    const U tested = zigzag_ ? static_cast<U>(static_cast<U>(value >> 1) ^ static_cast<U>(U{0} - (value & U{1}))) : value;
    return static_cast<U>(tested - predicate_.low) <= predicate_.span;
  }

 private:
  std::span<uint64_t> words_;
  const StreamPredicate<U>& predicate_;
  unsigned width_;
  bool zigzag_;
  void (*in_range_)(unsigned width, const U* packed, U low, U span, uint64_t* words);
  uint64_t flip_;
};

// The first patch not yet applied; it only moves forward, over every block
// of one pass.
struct PatchCursor {
  uint64_t next = 0;
};

// The sink of arrays with patches: the patches whose rows (index - offset)
// fall in the block's rows, from the cursor on, have their values tested
// in place of the packed ones, each bit of a patched row set from its patch
// (a later patch of the same row wins). A patch past the block stops the
// walk and waits for a later block; one past the last row is never
// applied. A patch list that is not ascending, or has fewer values than
// indices, marks the sink broken and is not applied beyond that point
// (nothing is ever written outside the block or read past the lists): the
// pass then fails. `Plain` is the sink of the unpatched blocks: its `test`
// takes an overlay of the block's bits, and `bit_of` gives the bit of one
// value as its block test would.
template <class U, class I, class Plain = PlainPredicateSink<U>>
class PatchedPredicateSink {
  static constexpr uint64_t kPatchesAhead = 64;

 public:
  PatchedPredicateSink(PatchCursor& cursor, std::span<const I> indices, std::span<const U> values,
                       const uint64_t& offset, Plain plain)
      : cursor_(cursor), indices_(indices), values_(values), offset_(offset), plain_(plain) {}

  void operator()(const U* block, uint64_t first, uint64_t count, uint64_t position) {
    const uint64_t i = cursor_.next;
    const uint64_t end = position + count;
    // A block no patch falls in (the next one lies past it) is the plain one.
    if (i >= indices_.size() || broken_ || static_cast<uint64_t>(indices_[i]) - offset_ >= end) {
      plain_(block, first, count, position);
      return;
    }
    // The lists are read a patch or two per block, too slowly for the
    // processor to fetch them ahead by itself.
    if (i + kPatchesAhead < indices_.size()) __builtin_prefetch(indices_.data() + i + kPatchesAhead);
    if (i + kPatchesAhead < values_.size()) __builtin_prefetch(values_.data() + i + kPatchesAhead);
    plain_.test(block, first, count, position, [this, first, count, position, end](uint64_t* bits) {
      const std::span<const I> indices = indices_;
      const std::span<const U> values = values_;
      const uint64_t offset = offset_;
      uint64_t at = cursor_.next;
      uint64_t previous = position;
      for (; at < indices.size(); ++at) {
        const uint64_t row = static_cast<uint64_t>(indices[at]) - offset;
        if (row >= end) break;
        const uint64_t k = row - position;
        if (at >= values.size() || k >= count || row < previous) {
          broken_ = true;
          break;
        }
        const uint64_t slot = first + k;
        const uint64_t one = uint64_t{1} << (slot % 64);
        const uint64_t word = bits[slot / 64];
        bits[slot / 64] = plain_.bit_of(values[at]) ? word | one : word & ~one;
        previous = row;
      }
      cursor_.next = at;
    });
  }

  bool broken() const { return broken_; }

 private:
  PatchCursor& cursor_;
  std::span<const I> indices_;
  std::span<const U> values_;
  const uint64_t& offset_;
  Plain plain_;
  bool broken_ = false;
};

// Hands every block of the array to `sink` in row order, the next block's
// words on their way while one is tested.
template <class U, class Sink>
void run_blocks(const BitPackedArray& array, Sink& sink) {
  const U* packed = reinterpret_cast<const U*>(array.packed_bytes().data());
  const size_t block_words = fl_packed_words<U>(array.bit_width());
  const uint64_t blocks = array.num_blocks();
  blocks::for_each_block(array.offset(), array.len(), [&](uint64_t b, uint64_t first, uint64_t count, uint64_t row) {
    if (b + 1 < blocks) {
      const char* next = reinterpret_cast<const char*>(packed + (b + 1) * block_words);
      for (size_t at = 0; at < block_words * sizeof(U); at += 64) __builtin_prefetch(next + at);
    }
    sink(packed + b * block_words, first, count, row);
    return true;
  });
}

// After a patched pass: a list the sink found broken, or a patch left
// behind below the patches' offset, is an error; patches left past the
// last row were never the array's rows.
template <class I>
TarnelResult<void> check_patches_used(std::span<const I> indices, uint64_t offset, const PatchCursor& cursor,
                                      bool broken) {
  if (cursor.next >= indices.size()) return ok();
  const uint64_t index = indices[cursor.next];
  if (broken) return TarnelError::other(fmt::format("Patch index {} is out of order", index));
  if (index < offset) {
    return TarnelError::other(fmt::format("Patch index {} lies below the patch offset {}", index, offset));
  }
  return ok();
}

// The Bool array of one bit per row, with the array's validity (AllValid
// standing in for NonNullable when the result is nullable): `make_sink(words)`
// gives the sink of the unpatched blocks (as PlainPredicateSink) writing to
// `words`, through which the patches are tested too. A null row keeps
// whatever its stored value gave.
template <class U, class MakeSink>
TarnelResult<ArrayRef> stream_bits(const BitPackedArray& array, Nullability nullability, ExecutionCtx& ctx,
                                   MakeSink&& make_sink) {
  const uint64_t n = array.len();
  const uint64_t nwords = n / 64 + (n % 64 != 0 ? 1 : 0);
  // Every word is stored whole by the sink, so the buffer starts
  // uninitialised (a large one then comes from the allocator's kept blocks,
  // not fresh pages).
  BufferMut<uint64_t> words = BufferMut<uint64_t>::with_capacity(nwords);
  auto plain = make_sink(std::span<uint64_t>(words.spare_capacity().data(), nwords));
  using Plain = decltype(plain);
  if (const std::optional<Patches> patches = array.patches()) {
    TN_ASSIGN_OR_RETURN(blocks::PatchLists lists, blocks::patch_lists<U>(*patches, ctx));
    const uint64_t offset = patches->offset();
    const std::span<const U> values = lists.values.as_slice<U>();
    TN_TRY(match_each_unsigned_integer_ptype(lists.indices.ptype(), [&]<class I>() -> TarnelResult<void> {
      const std::span<const I> indices = lists.indices.as_slice<I>();
      PatchCursor cursor;
      PatchedPredicateSink<U, I, Plain> sink(cursor, indices, values, offset, plain);
      run_blocks<U>(array, sink);
      return check_patches_used<I>(indices, offset, cursor, sink.broken());
    }));
  } else {
    run_blocks<U>(array, plain);
  }
  words.set_len(nwords);
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  BitBuffer bits = n == 0 ? BitBuffer() : BitBuffer::new_with_offset(std::move(bytes), n, 0);
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  if (nullability == Nullability::Nullable && validity.kind() == Validity::Kind::NonNullable) {
    validity = Validity::all_valid();
  }
  TN_ASSIGN_OR_RETURN(BoolArray result, BoolArray::try_new(std::move(bits), std::move(validity)));
  return std::move(result).into_array();
}

// The Bool array of `predicate` over every row of the array, its values
// read in `form` (stream_bits).
template <class U>
TarnelResult<ArrayRef> stream_predicate(const BitPackedArray& array, const StreamPredicate<U>& predicate,
                                        PackedForm form, Nullability nullability, ExecutionCtx& ctx) {
  return stream_bits<U>(array, nullability, ctx, [&](std::span<uint64_t> words) {
    return PlainPredicateSink<U>(words, predicate, array.bit_width(), form);
  });
}

}  // namespace tarnel::fastlanes::predicate
