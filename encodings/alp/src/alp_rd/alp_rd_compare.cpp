// Comparisons and between of ALP-RD arrays with constants, answered from the
// left codes when they settle it.
//
// The float order (totalOrder) is the order of each value's key, the bits
// with the sign flipped for non-negative values and all bits flipped for
// negative ones. Over the values sharing one left part (which holds the
// sign) the key runs through one contiguous range, so a dictionary entry
// whose range holds none of the constants' keys answers every row of its
// code alike, and the answer is a lookup of each row's code. Patched rows
// join their own left part with their right part, read for them alone.
// When a constant falls inside an entry's range its rows would need every
// right part unpacked and joined, and decoding then comparing (whose join
// is vectorised) is faster, so the kernel declines. It declines too when a
// right part may hold bits at or above the split: the decode ORs them into
// the left part, and the row leaves its entry's range.
#include <array>
#include <bit>
#include <type_traits>

#if defined(__SSE4_1__)
#include <immintrin.h>
#endif
#include <cstring>

#include <fmt/format.h>

#include <tarnel/array/aggregate_fn/float_order.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>

#include <tarnel/fastlanes/bitpacked.hpp>

#include "tarnel/alp/alp_rd.hpp"

#include "alp_rd/alp_rd_patch_rows.hpp"
#include "float_constant.hpp"

namespace tarnel::alp {

namespace {

using Answer = TarnelResult<std::optional<ArrayRef>>;

template <class T>
using BitsOf = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

template <class T>
auto key_of(BitsOf<T> bits) {
  return total_order_key<T>(std::bit_cast<T>(bits));
}

// Whether no right part has a bit outside `low_mask`, known without
// decoding them: bit-packed at a width within the split, or plain values
// whose bits are ORed together. Other forms are left to the decode.
template <class U>
bool right_parts_fit(const ArrayRef& right, unsigned shift, U low_mask) {
  if (const std::optional<fastlanes::BitPackedArray> packed = fastlanes::BitPackedArray::from_array(right)) {
    return !packed->patches() && packed->bit_width() <= shift;
  }
  const std::optional<PrimitiveArray> plain = PrimitiveArray::from_array(right);
  if (!plain || plain->ptype() != ptype_of<U>) return false;
  U any = 0;
  for (const U v : plain->as_slice<U>()) any |= v;
  return (any & static_cast<U>(~low_mask)) == 0;
}

// `holds(key)` over every row; `edges` are the constants' keys, the only
// places where the answer may change along the order.
template <class T, class Holds>
Answer answer_rows(const ArrayRef& array, std::span<const decltype(key_of<T>(0))> edges, Holds holds,
                   Nullability result, ExecutionCtx& ctx) {
  using U = BitsOf<T>;
  const ALPRDData& data = array.data<ALPRD>();
  const std::span<const uint16_t> dictionary = data.left_parts_dictionary.as_slice();
  if (dictionary.size() > kMaxDictSize) return TarnelError::other("ALP-RD dictionary of more than 8 entries");
  const unsigned shift = data.right_bit_width % (sizeof(U) * 8);
  const U low_mask = shift == 0 ? U{0} : static_cast<U>(~U{0} >> (sizeof(U) * 8 - shift));
  if (!right_parts_fit<U>(ALPRDArray::right_parts(array), shift, low_mask)) return std::optional<ArrayRef>();

  // Per code (codes past the dictionary read entry 0 here and are refused
  // below): whether all its rows hold. A code whose rows a constant splits
  // would need every right part joined, which the decode does faster.
  std::array<uint8_t, kMaxDictSize> all_hold{};
  for (size_t d = 0; d < dictionary.size(); ++d) {
    const U base = static_cast<U>(static_cast<U>(dictionary[d]) << shift);
    const auto a = key_of<T>(base);
    const auto b = key_of<T>(static_cast<U>(base | low_mask));
    const auto lo = std::min(a, b);
    const auto hi = std::max(a, b);
    // With no constant strictly inside, the answer is one over the inner
    // keys; the two ends (a constant may sit on one) must agree with it.
    for (const auto e : edges) {
      if (lo < e && e < hi) return std::optional<ArrayRef>();
    }
    const bool inner = lo < hi ? holds(static_cast<decltype(lo)>(lo + 1)) : holds(lo);
    if (holds(lo) != inner || holds(hi) != inner) return std::optional<ArrayRef>();
    all_hold[d] = inner ? 1 : 0;
  }
  for (size_t d = dictionary.size(); d < kMaxDictSize; ++d) all_hold[d] = all_hold[0];
  const std::optional<Patches> patches = ALPRDArray::patches(array);

  TN_ASSIGN_OR_RETURN(PrimitiveArray left, PrimitiveArray::execute(ALPRDArray::left_parts(array), ctx));
  const uint64_t len = array.len();
  if (left.len() != len) return TarnelError::other("ALP-RD left parts of another length than the array");
  BitBufferMut bits = BitBufferMut::new_unset(len);
  uint64_t max_code = 0;
  TN_TRY(match_each_unsigned_integer_ptype(left.ptype(), [&]<class C>() -> TarnelResult<void> {
    const std::span<const C> codes = left.as_slice<C>();
    uint8_t* const bytes = bits.as_mut_slice().data();
    // Bit d: whether the rows of code d hold.
    unsigned holding = 0;
    for (size_t d = 0; d < kMaxDictSize; ++d) holding |= static_cast<unsigned>(all_hold[d]) << d;
    C most = 0;
    uint64_t first = 0;
#if defined(__SSE4_1__)
    // u16 codes (the encoder's), 16 rows at a time: each code's byte looks
    // its answer up in a 16-byte table, the answers' top bits become 16 bits.
    if constexpr (std::is_same_v<C, uint16_t>) {
      alignas(16) uint8_t table[16] = {};
      for (size_t d = 0; d < 16; ++d) table[d] = ((holding >> (d & (kMaxDictSize - 1))) & 1u) ? 0xFF : 0;
      const __m128i lookup = _mm_load_si128(reinterpret_cast<const __m128i*>(table));
      const __m128i low3 = _mm_set1_epi8(static_cast<char>(kMaxDictSize - 1));
      __m128i widest = _mm_setzero_si128();
      for (; first + 16 <= len; first += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes.data() + first));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes.data() + first + 8));
        widest = _mm_max_epu16(widest, _mm_max_epu16(a, b));
        // The low byte of each code: the high bytes are masked off first so the pack never saturates.
        const __m128i byte_mask = _mm_set1_epi16(0x00FF);
        const __m128i packed = _mm_packus_epi16(_mm_and_si128(a, byte_mask), _mm_and_si128(b, byte_mask));
        const __m128i answers = _mm_shuffle_epi8(lookup, _mm_and_si128(packed, low3));
        const auto mask16 = static_cast<uint16_t>(_mm_movemask_epi8(answers));
        std::memcpy(bytes + first / 8, &mask16, 2);
      }
      alignas(16) uint16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), widest);
      for (const uint16_t lane : lanes) most = std::max<C>(most, lane);
    }
#endif
    // The rest (or all, for other code widths), 64 rows to a word.
    for (; first < len; first += 64) {
      const uint64_t end = std::min<uint64_t>(64, len - first);
      uint64_t word = 0;
      for (uint64_t j = 0; j < end; ++j) {
        const C code = codes[first + j];
        most = std::max(most, code);
        word |= static_cast<uint64_t>((holding >> (code & (kMaxDictSize - 1))) & 1u) << j;
      }
      // Little-endian bytes, as many as the rows need.
      std::memcpy(bytes + first / 8, &word, (end + 7) / 8);
    }
    max_code = static_cast<uint64_t>(most);
    return ok();
  }));
  const bool stray_code = len > 0 && max_code >= dictionary.size();

  // Patched rows may hold any code: their left part comes from the patch,
  // their right part is read for them alone.
  std::vector<bool> patched;
  if (patches) {
    TN_ASSIGN_OR_RETURN(const AlpRdPatchRows patch_rows, alp_rd_patch_rows(*patches, len, ctx));
    const std::span<const uint16_t> parts = patch_rows.parts();
    const Buffer<uint64_t>& patched_rows = patch_rows.rows;
    TN_ASSIGN_OR_RETURN(ArrayRef taken, ALPRDArray::right_parts(array).take(
                                            PrimitiveArray::from_buffer(patched_rows, Validity::non_nullable()).into_array()));
    TN_ASSIGN_OR_RETURN(PrimitiveArray right, PrimitiveArray::execute(std::move(taken), ctx));
    if (right.ptype() != ptype_of<U> || right.len() != patched_rows.len()) {
      return TarnelError::other("ALP-RD right parts of another type");
    }
    const std::span<const U> rights = right.as_slice<U>();
    if (stray_code) patched.assign(len, false);
    for (size_t k = 0; k < patched_rows.len(); ++k) {
      const uint64_t row = patched_rows.as_slice()[k];
      const U whole = static_cast<U>(static_cast<U>(static_cast<U>(parts[k]) << shift) | rights[k]);
      bits.set_to(row, holds(key_of<T>(whole)));
      if (!patched.empty()) patched[row] = true;
    }
  }
  if (stray_code) {
    TN_TRY(match_each_unsigned_integer_ptype(left.ptype(), [&]<class C>() -> TarnelResult<void> {
      const std::span<const C> codes = left.as_slice<C>();
      for (uint64_t i = 0; i < len; ++i) {
        if ((patched.empty() || !patched[i]) && static_cast<uint64_t>(codes[i]) >= dictionary.size()) {
          return TarnelError::other(fmt::format("ALP-RD left code {} outside the dictionary of {}",
                                                static_cast<uint64_t>(codes[i]), dictionary.size()));
        }
      }
      return ok();
    }));
  }
  Validity validity = Validity::from_nullability(result);
  if (array.dtype().is_nullable()) {
    TN_ASSIGN_OR_RETURN(validity, left.array().validity());
  }
  return std::optional<ArrayRef>(BoolArray::make(std::move(bits).freeze(), std::move(validity)).into_array());
}

template <class T>
Answer compare_typed(const ArrayRef& array, const ArrayRef& other, CompareOperator op, ExecutionCtx& ctx) {
  const std::optional<T> c = constant_value<T>(other);
  if (!c) return std::optional<ArrayRef>();
  const auto ck = total_order_key<T>(*c);
  const std::array edges{ck};
  const Nullability result = array.dtype().nullability() | other.dtype().nullability();
  const auto rows = [&](auto holds) { return answer_rows<T>(array, edges, holds, result, ctx); };
  switch (op) {
    case CompareOperator::Eq: return rows([ck](auto key) { return key == ck; });
    case CompareOperator::NotEq: return rows([ck](auto key) { return key != ck; });
    case CompareOperator::Lt: return rows([ck](auto key) { return key < ck; });
    case CompareOperator::Lte: return rows([ck](auto key) { return key <= ck; });
    case CompareOperator::Gt: return rows([ck](auto key) { return key > ck; });
    case CompareOperator::Gte: return rows([ck](auto key) { return key >= ck; });
  }
  return std::optional<ArrayRef>();
}

template <class T>
Answer between_typed(const ArrayRef& array, const ArrayRef& lower, const ArrayRef& upper,
                     const BetweenOptions& options, ExecutionCtx& ctx) {
  const std::optional<T> lo_value = constant_value<T>(lower);
  const std::optional<T> hi_value = constant_value<T>(upper);
  if (!lo_value || !hi_value) return std::optional<ArrayRef>();
  const auto lo = total_order_key<T>(*lo_value);
  const auto hi = total_order_key<T>(*hi_value);
  const std::array edges{lo, hi};
  const Nullability result = array.dtype().nullability() | lower.dtype().nullability() | upper.dtype().nullability();
  const auto rows = [&](auto holds) { return answer_rows<T>(array, edges, holds, result, ctx); };
  const bool lower_strict = options.lower_strict == Strictness::Strict;
  const bool upper_strict = options.upper_strict == Strictness::Strict;
  if (lower_strict && upper_strict) return rows([lo, hi](auto key) { return (lo < key) & (key < hi); });
  if (lower_strict) return rows([lo, hi](auto key) { return (lo < key) & (key <= hi); });
  if (upper_strict) return rows([lo, hi](auto key) { return (lo <= key) & (key < hi); });
  return rows([lo, hi](auto key) { return (lo <= key) & (key <= hi); });
}

}  // namespace

Answer alp_rd_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op, ExecutionCtx& ctx) {
  if (!array.is<ALPRD>()) return std::optional<ArrayRef>();
  switch (array.dtype().as_ptype()) {
    case PType::F32: return compare_typed<float>(array, other, op, ctx);
    case PType::F64: return compare_typed<double>(array, other, op, ctx);
    default: return std::optional<ArrayRef>();
  }
}

Answer alp_rd_between(const ArrayRef& array, const ArrayRef& lower, const ArrayRef& upper,
                      const BetweenOptions& options, ExecutionCtx& ctx) {
  if (!array.is<ALPRD>()) return std::optional<ArrayRef>();
  switch (array.dtype().as_ptype()) {
    case PType::F32: return between_typed<float>(array, lower, upper, options, ctx);
    case PType::F64: return between_typed<double>(array, lower, upper, options, ctx);
    default: return std::optional<ArrayRef>();
  }
}

}  // namespace tarnel::alp
