/*
 * Draws a reproducible sample of an array: the row range is cut into near-equal stretches and one
 * fixed-length slice is taken at a pseudo-random start in each. The random numbers come from a
 * ChaCha generator with 12 rounds, reduced to a range without bias. sample_array joins the slices
 * by a direct copy for non-nullable primitives and through a chunked array otherwise. Changing the
 * generator, the order of draws or the partition changes which rows are sampled.
 */
#include "tarnel/compressor/sample.hpp"

#include <bit>
#include <cstring>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::compressor {
namespace {

constexpr std::array<uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// The indices name four words of the 16-word state, which is updated in place; the order of the
// steps is part of the cipher.
inline void quarter_round(std::array<uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

// Computes one 16-word block from its inputs alone, so any counter can be computed in any order.
// The state holds four constant words, eight key words, then counter and stream as two words each,
// low word first.
std::array<uint32_t, 16> block_words(const std::array<uint32_t, 8>& key, uint64_t counter, uint64_t stream) {
  std::array<uint32_t, 16> state{};
  for (int i = 0; i < 4; ++i) state[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) state[4 + i] = key[i];
  state[12] = static_cast<uint32_t>(counter);
  state[13] = static_cast<uint32_t>(counter >> 32);
  state[14] = static_cast<uint32_t>(stream);
  state[15] = static_cast<uint32_t>(stream >> 32);
  std::array<uint32_t, 16> x = state;
  // Each pass does two rounds, four column steps and then four diagonal steps, so six passes make
  // the twelve rounds.
  for (int round = 0; round < 12; round += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Adding the input state keeps the block from being undone by running the rounds backwards.
  for (int i = 0; i < 16; ++i) x[i] += state[i];
  return x;
}

// The slices of a non-nullable primitive array, their values copied one
// after another: the array that canonicalizing the chunked array of those
// slices gives, without making each slice an array first. None for any other
// array.
std::optional<ArrayRef> copied_slices(const ArrayRef& array, const std::vector<uint64_t>& starts) {
  const std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(array);
  if (!primitive || primitive->validity().kind() != Validity::Kind::NonNullable) return std::nullopt;
  return match_each_ptype(primitive->ptype(), [&]<class T>() {
    const std::span<const T> values = primitive->as_slice<T>();
    BufferMut<T> out = BufferMut<T>::with_capacity(starts.size() * SAMPLE_SLICE_LEN);
    // Each start must leave SAMPLE_SLICE_LEN values before the end of the array; sample_array
    // picks its starts that way.
    for (const uint64_t start : starts) out.extend_from_slice(values.subspan(start, SAMPLE_SLICE_LEN));
    return PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
  });
}

uint64_t slice_count(uint64_t len) {
  // Rounds the quotient up to a multiple of 16, with SAMPLE_MIN_SLICES as the floor: a quotient of
  // 16 rounds to 16, and 17 to 32.
  const uint64_t q = len / SAMPLE_DIVISOR;
  return std::max<uint64_t>(SAMPLE_MIN_SLICES, (q + 15) / 16 * 16);
}

}  // namespace

ChaCha12::ChaCha12(const std::array<uint8_t, 32>& key, uint64_t stream) : stream_(stream) {
  for (int i = 0; i < 8; ++i) {
    // Key bytes are read as little-endian words on any host, so the sequence does not depend on
    // the platform.
    key_words_[i] = static_cast<uint32_t>(key[4 * i]) | static_cast<uint32_t>(key[4 * i + 1]) << 8 |
                    static_cast<uint32_t>(key[4 * i + 2]) << 16 | static_cast<uint32_t>(key[4 * i + 3]) << 24;
  }
}

// Gives the block as little-endian bytes without touching the counter or the buffered words, so it
// does not disturb the draws.
std::array<uint8_t, 64> ChaCha12::block(uint64_t counter) const {
  const std::array<uint32_t, 16> words = block_words(key_words_, counter, stream_);
  std::array<uint8_t, 64> out{};
  for (int i = 0; i < 16; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
  return out;
}

uint32_t ChaCha12::next_u32() {
  // An index of 16 means the buffered block is used up; the next one is made and the counter moves
  // on.
  if (next_word_ == 16) {
    buffer_ = block_words(key_words_, counter_++, stream_);
    next_word_ = 0;
  }
  return buffer_[next_word_++];
}

uint64_t ChaCha12::next_u64() {
  // The low half is drawn first; separate statements fix that order, which a single expression
  // would leave open.
  const uint64_t low = next_u32();
  const uint64_t high = next_u32();
  return low | high << 32;
}

// Both bounds are inclusive, and low must not exceed high. A rejected value costs another word, so
// the number of words used can vary.
uint32_t ChaCha12::draw_u32(uint32_t low, uint32_t high) {
  const uint64_t range = static_cast<uint64_t>(high) - low + 1;  // 1 ..= 2^32
  if (range == (uint64_t{1} << 32)) return next_u32();
  // Multiply-and-reject: the low part of the product below `threshold`
  // marks the values that would bias the result.
  const uint32_t r = static_cast<uint32_t>(range);
  // This is 2^32 mod r. For r = 3 it is 1, so only a product whose low part is 0 is redrawn,
  // leaving 2^32 - 1 inputs, which divide evenly by 3.
  const uint32_t threshold = static_cast<uint32_t>(-r) % r;
  while (true) {
    const uint64_t product = static_cast<uint64_t>(next_u32()) * r;
    if (static_cast<uint32_t>(product) >= threshold) return low + static_cast<uint32_t>(product >> 32);
  }
}

uint64_t ChaCha12::draw_u64(uint64_t low, uint64_t high) {
  // Wraps to 0 when the bounds span every 64-bit value, which the next line catches before the
  // modulo.
  const uint64_t r = high - low + 1;
  if (r == 0) return next_u64();  // the whole 64-bit range
  const uint64_t threshold = (0 - r) % r;
  while (true) {
    const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * r;
    if (static_cast<uint64_t>(product) >= threshold) return low + static_cast<uint64_t>(product >> 64);
  }
}

// Every call starts the same sequence afresh, so arrays of equal length are sampled at the same
// rows.
ChaCha12 sample_generator() { return ChaCha12(std::array<uint8_t, 32>{}, 0); }

// Returns adjacent half-open ranges covering the whole length, the first ones taking the
// remainder: 10 in 3 parts gives 0-4, 4-7 and 7-10. It stops if length is smaller than parts, as a
// range would be empty.
std::vector<std::pair<uint64_t, uint64_t>> partition_evenly(uint64_t length, uint32_t parts) {
  if (parts == 0) tarnel_stop("attempt to divide by zero");
  const uint64_t base = length / parts;
  const uint64_t rem = length % parts;
  if (base == 0) tarnel_stop("assertion failed: step != 0");
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(parts);
  uint64_t start = 0;
  for (uint32_t i = 0; i < parts; ++i) {
    const uint64_t len = base + (i < rem ? 1 : 0);
    ranges.emplace_back(start, start + len);
    start += len;
  }
  return ranges;
}

uint64_t sample_size(uint64_t len) { return slice_count(len) * SAMPLE_SLICE_LEN; }

TarnelResult<ArrayRef> sample_array(const ArrayRef& array, ExecutionCtx& ctx) {
  const uint64_t n = array.len();
  const uint64_t slices = slice_count(n);
  // Checked before slices is narrowed to 32 bits for the partition below.
  if (n / SAMPLE_DIVISOR > UINT32_MAX || slices > UINT32_MAX) {
    return TarnelError::from_try_from_int().with_context("sample count must fit in u32");
  }
  // A sample would be no smaller than the array, so the whole array is used; past this point each
  // stretch is long enough for a slice.
  if (n <= sample_size(n)) return execute_until_canonical(array, ctx);

  ChaCha12 rng = sample_generator();
  const auto parts = partition_evenly(n, static_cast<uint32_t>(slices));
  std::vector<uint64_t> starts;
  starts.reserve(parts.size());
  for (const auto& [s, e] : parts) {
    // Every stretch holds at least one slice: n > slices * 64.
    const uint64_t hi = e - SAMPLE_SLICE_LEN;
    // hi is the last start whose slice still ends within the stretch: 0-100 with slices of 64
    // gives 36. The 64-bit draw uses two words per try instead of one, so the choice of branch
    // also affects later draws.
    starts.push_back(hi <= UINT32_MAX ? rng.draw_u32(static_cast<uint32_t>(s), static_cast<uint32_t>(hi))
                                      : rng.draw_u64(s, hi));
  }
  if (std::optional<ArrayRef> copied = copied_slices(array, starts)) return std::move(*copied);
  std::vector<ArrayRef> chunks;
  chunks.reserve(starts.size());
  for (const uint64_t start : starts) {
    TarnelResult<ArrayRef> slice = array.slice(start, start + SAMPLE_SLICE_LEN);
    if (!slice.ok()) return std::move(slice).take_error().with_context("slice should succeed");
    chunks.push_back(std::move(slice).value());
  }
  // The chunks are slices of one array and so share its dtype, which is what the unchecked
  // constructor relies on.
  ArrayRef chunked = ChunkedArray::new_unchecked(std::move(chunks), array.dtype());
  // Compacted: a string sample's size is its own bytes, not the parent's data buffers it points into.
  TN_ASSIGN_OR_RETURN(Canonical sample, Canonical::execute(std::move(chunked), ctx));
  TN_ASSIGN_OR_RETURN(Canonical compacted, std::move(sample).compact(ctx));
  return std::move(compacted).into_array();
}

}  // namespace tarnel::compressor
