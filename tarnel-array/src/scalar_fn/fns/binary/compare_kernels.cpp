// The comparison loops. Each packs a typed predicate per row with
// `pack_bits_into`, which the compiler vectorises; the operator is chosen
// once per call, outside the loops.
#include "tarnel/array/scalar_fn/fns/binary/compare_kernels.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include "tarnel/array/aggregate_fn/float_order.hpp"
#include "tarnel/buffer/bit_pack.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

namespace {

// Calls `f` with the standard comparison functor of `op`.
template <class F>
BitBuffer with_predicate(CompareOperator op, F&& f) {
  // Every caller gets one functor type per case, so the loop inside `f` is compiled separately for
  // each operator.
  switch (op) {
    case CompareOperator::Eq: return f(std::equal_to<>{});
    case CompareOperator::NotEq: return f(std::not_equal_to<>{});
    case CompareOperator::Gt: return f(std::greater<>{});
    case CompareOperator::Gte: return f(std::greater_equal<>{});
    case CompareOperator::Lt: return f(std::less<>{});
    case CompareOperator::Lte: return f(std::less_equal<>{});
  }
  // Reached only when `op` holds a value outside the six enumerators; the result then has no rows.
  return BitBuffer();
}

// Floats are compared through their totalOrder keys; integers as they are.
template <class T>
auto key(T value) {
  // Both operands must go through this, since a key is comparable only with another key.
  return order_key(value);
}

// Orders by unsigned bytes, then by length when the common part ties: "ab" against "abc" compares
// 2 equal bytes and gives -1. Only the sign of the result has meaning.
int lexicographic(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  // An empty span may have a null pointer, which `memcmp` must not receive even for zero bytes.
  if (n > 0) {
    if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

using DataSpans = std::span<const std::span<const uint8_t>>;

// Whether an outlined view lies inside its data buffer (inlined ones always do).
bool view_in_bounds(const BinaryView& view, DataSpans data) {
  if (view.is_inlined()) return true;
  // The index test must come first, as it guards `data[...]`. The sum is taken in 64 bits: offset
  // 4294967290 plus length 20 gives 4294967310, where 32 bits would wrap to 14 and pass.
  return view.buffer_index() < data.size() &&
         uint64_t{view.offset()} + view.len() <= data[view.buffer_index()].size();
}

// The view's bytes; empty for a view outside its buffer.
std::span<const uint8_t> view_bytes(const BinaryView& view, DataSpans data) {
  if (view.is_inlined()) return view.inlined();
  // Rows that the validity mask excludes may hold arbitrary views. `check_views` lets them
  // through, so the loops that visit every row need a harmless value here.
  if (!view_in_bounds(view, data)) return {};
  return data[view.buffer_index()].subspan(view.offset(), view.len());
}

// Equality of two views: length and prefix first, then the rest.
bool views_equal(const BinaryView& a, DataSpans a_data, const BinaryView& b, DataSpans b_data) {
  // These 8 bytes are the 4-byte length and the first 4 value bytes. Past this line the lengths
  // agree, so testing `a` alone for inlining settles it for both.
  if (std::memcmp(a.bytes, b.bytes, 8) != 0) return false;
  // The rest of the inline area is compared whole, so the bytes after the end of a short value
  // must match too.
  if (a.is_inlined()) return std::memcmp(a.bytes + 8, b.bytes + 8, 8) == 0;
  const std::span<const uint8_t> x = view_bytes(a, a_data);
  const std::span<const uint8_t> y = view_bytes(b, b_data);
  if (x.size() != a.len() || y.size() != b.len()) return false;  // out of bounds
  // Skips the 4 prefix bytes already compared: a 20-byte value has 16 left. The subtraction cannot
  // wrap, because an outlined value is longer than the 12 bytes that fit inline.
  return std::memcmp(x.data() + 4, y.data() + 4, x.size() - 4) == 0;
}

// The first row `valid` admits whose view lies outside its buffer, as an error.
TarnelResult<void> check_views(std::span<const BinaryView> views, DataSpans data, const Mask& valid) {
  for (uint64_t i = 0; i < views.size(); ++i) {
    // The mask is consulted only for a view that fails the bounds test, so good rows cost no
    // lookup.
    if (view_in_bounds(views[i], data)) continue;
    if (!valid.value(i)) continue;
    const BinaryView& v = views[i];
    return TarnelError::other(fmt::format("view of row {} (buffer {}, offset {}, length {}) lies outside its data",
                                          i, v.buffer_index(), v.offset(), v.len()));
  }
  return {};
}

}  // namespace

template <NativePType T>
BitBuffer compare_values(std::span<const T> lhs, std::span<const T> rhs, CompareOperator op) {
  // The result has one bit per row of `lhs`; further rows of `rhs` are ignored.
  TN_ASSERT(rhs.size() >= lhs.size(), "rhs.len() >= lhs.len()");
  const T* a = lhs.data();
  const T* b = rhs.data();
  return with_predicate(op, [&](auto cmp) {
    return pack_bit_buffer(lhs.size(), [&](uint64_t i) { return cmp(key(a[i]), key(b[i])); });
  });
}

template <NativePType T>
BitBuffer compare_values_scalar(std::span<const T> lhs, T rhs, CompareOperator op) {
  const T* a = lhs.data();
  // The key of the constant is computed once, outside the loop.
  const auto k = key(rhs);
  return with_predicate(op, [&](auto cmp) {
    return pack_bit_buffer(lhs.size(), [&](uint64_t i) { return cmp(key(a[i]), k); });
  });
}

// Packs into storage owned by the caller, which must have room for one bit per row: 100 rows need
// 2 words.
template <NativePType T>
void compare_values_scalar_into(std::span<const T> lhs, T rhs, CompareOperator op, uint64_t* words) {
  const T* a = lhs.data();
  const auto k = key(rhs);
  with_predicate(op, [&](auto cmp) {
    pack_bits_into(lhs.size(), words, [&](uint64_t i) { return cmp(key(a[i]), k); });
    // Satisfies the return type of `with_predicate`; the real output is already in `words`, and
    // this value is dropped.
    return BitBuffer();
  });
}

// The template bodies are visible only in this source file, so other sources can link only against
// the types listed below. A new element type needs its own line.
#define TN_INSTANTIATE_COMPARE(T)                                                                         \
  template BitBuffer compare_values<T>(std::span<const T>, std::span<const T>, CompareOperator);         \
  template BitBuffer compare_values_scalar<T>(std::span<const T>, T, CompareOperator);                    \
  template void compare_values_scalar_into<T>(std::span<const T>, T, CompareOperator, uint64_t*);
TN_INSTANTIATE_COMPARE(uint8_t)
TN_INSTANTIATE_COMPARE(uint16_t)
TN_INSTANTIATE_COMPARE(uint32_t)
TN_INSTANTIATE_COMPARE(uint64_t)
TN_INSTANTIATE_COMPARE(int8_t)
TN_INSTANTIATE_COMPARE(int16_t)
TN_INSTANTIATE_COMPARE(int32_t)
TN_INSTANTIATE_COMPARE(int64_t)
TN_INSTANTIATE_COMPARE(f16)
TN_INSTANTIATE_COMPARE(float)
TN_INSTANTIATE_COMPARE(double)
#undef TN_INSTANTIATE_COMPARE

template <DecimalNative T>
BitBuffer compare_decimals(std::span<const T> lhs, std::span<const T> rhs, CompareOperator op) {
  // The stored integers are compared as they are and no scale is passed in. Callers must bring
  // both sides to one scale first: 1.5 stored as 15 and 1.50 stored as 150 would differ.
  TN_ASSERT(rhs.size() >= lhs.size(), "rhs.len() >= lhs.len()");
  const T* a = lhs.data();
  const T* b = rhs.data();
  return with_predicate(op, [&](auto cmp) { return pack_bit_buffer(lhs.size(), [&](uint64_t i) { return cmp(a[i], b[i]); }); });
}

template <DecimalNative T>
BitBuffer compare_decimals_scalar(std::span<const T> lhs, T rhs, CompareOperator op) {
  const T* a = lhs.data();
  return with_predicate(op, [&](auto cmp) { return pack_bit_buffer(lhs.size(), [&](uint64_t i) { return cmp(a[i], rhs); }); });
}

#define TN_INSTANTIATE_COMPARE_DECIMAL(T)                                                     \
  template BitBuffer compare_decimals<T>(std::span<const T>, std::span<const T>, CompareOperator); \
  template BitBuffer compare_decimals_scalar<T>(std::span<const T>, T, CompareOperator);
TN_INSTANTIATE_COMPARE_DECIMAL(int8_t)
TN_INSTANTIATE_COMPARE_DECIMAL(int16_t)
TN_INSTANTIATE_COMPARE_DECIMAL(int32_t)
TN_INSTANTIATE_COMPARE_DECIMAL(int64_t)
TN_INSTANTIATE_COMPARE_DECIMAL(__int128)
TN_INSTANTIATE_COMPARE_DECIMAL(i256)
#undef TN_INSTANTIATE_COMPARE_DECIMAL

namespace {

// One word of the result from one word of each side (false < true).
uint64_t compare_words(uint64_t l, uint64_t r, CompareOperator op) {
  // Each formula handles 64 rows at once. With l = 1100 and r = 1010, Gt gives 1100 & 0101 = 0100,
  // the one position where l is true and r false. The negating forms can set bits past the last
  // row, so the result is meaningful only up to its length.
  switch (op) {
    case CompareOperator::Eq: return ~(l ^ r);
    case CompareOperator::NotEq: return l ^ r;
    case CompareOperator::Gt: return l & ~r;
    case CompareOperator::Gte: return l | ~r;
    case CompareOperator::Lt: return ~l & r;
    case CompareOperator::Lte: return ~l | r;
  }
  return 0;
}

template <class WordAt>
BitBuffer pack_words(uint64_t n, WordAt&& word_at) {
  // Rounds up to whole words, then trims to whole bytes: 70 rows take 2 words, of which 9 bytes
  // are kept. The trim keeps the low bits of the last word because the low byte comes first on a
  // little-endian machine.
  const uint64_t count = (n + 63) / 64;
  BufferMut<uint64_t> words = BufferMut<uint64_t>::with_capacity_aligned(count, Alignment(8));
  for (uint64_t k = 0; k < count; ++k) words.push(word_at(k));
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  return BitBuffer(bytes.slice(0, (n + 7) / 8), n);
}

}  // namespace

BitBuffer compare_bits(const BitBuffer& lhs, const BitBuffer& rhs, CompareOperator op) {
  const BitChunks l = lhs.chunks();
  const BitChunks r = rhs.chunks();
  // `rhs` is read at the same word indices as `lhs`, so it must cover at least as many rows.
  return pack_words(lhs.len(), [&](uint64_t k) { return compare_words(l.word(k), r.word(k), op); });
}

BitBuffer compare_bits_scalar(const BitBuffer& lhs, bool rhs, CompareOperator op) {
  const BitChunks l = lhs.chunks();
  // Repeats the constant in all 64 positions so that the word formulas apply unchanged; against
  // true, Lt becomes ~l.
  const uint64_t r = rhs ? ~uint64_t{0} : 0;
  return pack_words(lhs.len(), [&](uint64_t k) { return compare_words(l.word(k), r, op); });
}

TarnelResult<BitBuffer> compare_views(std::span<const BinaryView> lhs, DataSpans lhs_data,
                                      std::span<const BinaryView> rhs, DataSpans rhs_data, const Mask& valid,
                                      CompareOperator op) {
  TN_ASSERT(rhs.size() >= lhs.size(), "rhs.len() >= lhs.len()");
  TN_TRY(check_views(lhs, lhs_data, valid));
  // `rhs` is cut to the compared rows, so a bad view beyond them raises no error and `valid` is
  // not asked about rows past `lhs`.
  TN_TRY(check_views(rhs.first(lhs.size()), rhs_data, valid));
  if (op == CompareOperator::Eq || op == CompareOperator::NotEq) {
    const bool want = op == CompareOperator::Eq;
    // Rows that `valid` excludes get a bit as well; it means nothing until the caller applies the
    // validity.
    return pack_bit_buffer(lhs.size(),
                     [&](uint64_t i) { return views_equal(lhs[i], lhs_data, rhs[i], rhs_data) == want; });
  }
  return pack_bit_buffer(lhs.size(), [&](uint64_t i) {
    return compare_holds(op, lexicographic(view_bytes(lhs[i], lhs_data), view_bytes(rhs[i], rhs_data)));
  });
}

TarnelResult<BitBuffer> compare_views_scalar(std::span<const BinaryView> lhs, DataSpans lhs_data,
                                             std::span<const uint8_t> rhs, const Mask& valid, CompareOperator op) {
  TN_TRY(check_views(lhs, lhs_data, valid));
  if (op == CompareOperator::Eq || op == CompareOperator::NotEq) {
    const bool want = op == CompareOperator::Eq;
    const uint32_t len = static_cast<uint32_t>(rhs.size());
    return pack_bit_buffer(lhs.size(), [&](uint64_t i) {
      const BinaryView& v = lhs[i];
      const std::span<const uint8_t> bytes = view_bytes(v, lhs_data);
      // Both length tests matter. An out-of-bounds view of length 20 yields 0 bytes, which would
      // match an empty `rhs` if `v.len()` were not compared too. The zero test keeps possibly null
      // pointers away from `memcmp`.
      const bool equal = v.len() == len && bytes.size() == len && (len == 0 || std::memcmp(bytes.data(), rhs.data(), len) == 0);
      return equal == want;
    });
  }
  return pack_bit_buffer(lhs.size(),
                   [&](uint64_t i) { return compare_holds(op, lexicographic(view_bytes(lhs[i], lhs_data), rhs)); });
}

}  // namespace tarnel
