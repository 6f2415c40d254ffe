// The ALP encoder: exponent search over a sample of the rows, the
// chunk loop that encodes and counts exceptions without a branch per value,
// the fill of exception slots with a common integer, and the patches.
#include "tarnel/alp/alp_compress.hpp"

#include <bit>
#include <limits>
#include <vector>

#include <tarnel/array/validity/validity.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/mask/mask.hpp>

#include "alp_decode_kernels.hpp"
#include "tarnel/alp/alp_math.hpp"

namespace tarnel::alp {

namespace {

// A target rather than a limit: the step is rounded down, so 63 values are all sampled.
constexpr size_t kSampleTarget = 32;

// The largest e the search tries, and the e given for an empty column.
template <class T>
constexpr uint8_t kSearchTop = sizeof(T) == 4 ? 9 : 17;
// Bytes charged per exception when candidates are ranked. It is not the size of the patches built
// below, whose positions are 64-bit.
template <class T>
constexpr uint64_t kExceptionBytes = sizeof(T) == 4 ? 6 : 10;

// Estimates bit-packed integers plus exceptions. With 32 doubles whose exact integers span 1000,
// that is 10 bits each, or 40 bytes; two exceptions among them add 20, giving 60. Exceptions stay
// out of the range because encode_chunks later overwrites their integers with an exact one.
template <class T>
uint64_t size_estimate(std::span<const T> values, Exponents exps) {
  using I = AlpInt<T>;
  uint64_t exceptions = 0;
  I min = std::numeric_limits<I>::max();
  I max = std::numeric_limits<I>::min();
  I all_min = min;
  I all_max = max;
  for (const T v : values) {
    const I n = alp_encode_value<T>(v, exps.e, exps.f);
    const bool exact = alp_round_trips<T>(v, n, exps.e, exps.f);
    exceptions += exact ? 0 : 1;
    all_min = std::min(all_min, n);
    all_max = std::max(all_max, n);
    if (exact) {
      min = std::min(min, n);
      max = std::max(max, n);
    }
  }
  // With no exact value, min and max still hold their starting extremes, whose unsigned difference
  // wraps to 1 and would make the integers look almost free. The range of the inexact integers is
  // used instead.
  if (exceptions == values.size()) {
    min = all_min;
    max = all_max;
  }
  using U = std::make_unsigned_t<I>;
  // Subtracting as unsigned keeps a span from the lowest to the highest integer from overflowing.
  const U range = static_cast<U>(static_cast<U>(max) - static_cast<U>(min));
  const uint64_t bits = range == 0 ? 0 : static_cast<uint64_t>(std::bit_width(range));
  return (values.size() * bits + 7) / 8 + exceptions * kExceptionBytes<T>;
}

// Every value for up to 32 values, else every (len / 32)-th.
template <class T>
std::vector<T> sample_of(std::span<const T> values) {
  // For example, 100 values give a step of 3 and 34 samples, from rows 0, 3, up to 99.
  const size_t step = values.size() > kSampleTarget ? values.size() / kSampleTarget : 1;
  std::vector<T> sample;
  sample.reserve(values.size() / step + 1);
  for (size_t i = 0; i < values.size(); i += step) sample.push_back(values[i]);
  return sample;
}

// Tries each pair with f below e, 153 for double and 45 for float, over at most 63 samples, so the
// cost does not grow with the column.
template <class T>
Exponents search_sample(const std::vector<T>& sample) {
  if (sample.empty()) return Exponents{kSearchTop<T>, static_cast<uint8_t>(kSearchTop<T> - 1)};
  Exponents best{};
  uint64_t best_size = std::numeric_limits<uint64_t>::max();
  bool first = true;
  for (int e = kSearchTop<T>; e >= 1; --e) {
    for (int f = 0; f < e; ++f) {
      const Exponents candidate{static_cast<uint8_t>(e), static_cast<uint8_t>(f)};
      const uint64_t size = size_estimate<T>(sample, candidate);
      // On equal size the smaller gap between e and f wins, and on an equal gap the earlier,
      // larger e stays. If all candidates tie for double, the result is e 17, f 16, the same as
      // for an empty sample.
      const bool better = size < best_size || (size == best_size && (e - f) < (best.e - best.f));
      if (first || better) {
        best = candidate;
        best_size = size;
        first = false;
      }
    }
  }
  return best;
}

template <class T>
Exponents search_typed(std::span<const T> values) {
  return search_sample<T>(sample_of(values));
}

// integers has one entry per row. positions and values run in parallel, in ascending row order.
// chunk_offsets holds, per chunk, the number of exceptions before it: chunks with 2, 0 and 3
// exceptions give 0, 2, 2.
template <class T>
struct Encoded {
  BufferMut<AlpInt<T>> integers;
  BufferMut<uint64_t> positions;
  BufferMut<T> values;
  BufferMut<uint64_t> chunk_offsets;
};

// Returns the number of exceptions. The path is a preference: float input, or a machine without
// AVX-512, takes the portable kernel.
template <class T>
size_t encode_chunk(const T* in, AlpInt<T>* out, size_t n, Exponents exps, DecodePath path) {
  if constexpr (sizeof(T) == 8) {
    if (path == DecodePath::Avx512 && decode_path_available(path)) {
      return kernels::encode_f64_avx512(in, out, n, exps.e, exps.f);
    }
  }
  return kernels::encode_portable<T>(in, out, n, exps.e, exps.f);
}

template <class T>
Encoded<T> encode_chunks(std::span<const T> input, Exponents exps, DecodePath path) {
  using I = AlpInt<T>;
  const size_t len = input.size();
  const size_t chunks = (len + Patches::kChunkLen - 1) / Patches::kChunkLen;
  Encoded<T> out{BufferMut<I>::with_capacity(len), BufferMut<uint64_t>::with_capacity(len / 32),
                 BufferMut<T>::with_capacity(len / 32), BufferMut<uint64_t>::with_capacity(chunks)};
  // The first exact integer found in the column. If no row is exact it stays unset, and the
  // integers remain as the kernel wrote them.
  std::optional<I> fill;
  for (size_t start = 0; start < len; start += Patches::kChunkLen) {
    const size_t n = std::min<size_t>(Patches::kChunkLen, len - start);
    const size_t before = out.positions.len();
    // Pushed before this chunk's exceptions are added, and also for chunks that have none, so the
    // chunk number can serve as index.
    out.chunk_offsets.push(before);
    I* integers = out.integers.spare_capacity().data();
    const size_t exceptions = encode_chunk<T>(input.data() + start, integers, n, exps, path);
    // The kernel wrote straight into spare capacity; this makes those rows part of the buffer.
    // Capacity for the full length was taken up front, so the integers pointer stays good.
    out.integers.set_len(start + n);
    if (exceptions == 0) {
      if (!fill && n > 0) {
        fill = out.integers[start];
        // Earlier chunks held only exceptions: they take the fill as well.
        for (size_t p = 0; p < before; ++p) out.integers[out.positions[p]] = *fill;
      }
      continue;
    }
    // Positions and values are written for every row and kept for the exceptions only.
    out.positions.reserve(exceptions + 1);
    // The extra slot is needed because the loop below writes before it decides. After the last of
    // 2 exceptions, each later row still writes to index 2.
    out.values.reserve(exceptions + 1);
    // Taken only after the reserves, which may move the storage.
    uint64_t* positions = out.positions.spare_capacity().data();
    T* values = out.values.spare_capacity().data();
    size_t kept = 0;
    std::optional<size_t> first_exact;
    for (size_t i = 0; i < n; ++i) {
      const T v = input[start + i];
      const bool exact = alp_round_trips<T>(v, integers[i], exps.e, exps.f);
      positions[kept] = start + i;
      values[kept] = v;
      // An exact row leaves kept where it is, so the next row overwrites its entry.
      kept += exact ? 0 : 1;
      if (exact && !first_exact) first_exact = i;
    }
    // The kernel and alp_round_trips must agree on what is exact, since the kernel's count sized
    // the buffers.
    TN_ASSERT(kept == exceptions, "the second pass finds the chunk's exceptions");
    out.positions.set_len(before + kept);
    out.values.set_len(before + kept);
    // If chunk 0 was all exceptions and the first exact integer here is 42, the rows of chunk 0
    // are rewritten to 42 now.
    if (!fill && first_exact) {
      fill = integers[*first_exact];
      // Earlier chunks held only exceptions: they take the fill as well.
      for (size_t p = 0; p < before; ++p) out.integers[out.positions[p]] = *fill;
    }
    // Without a fill yet, this chunk's exceptions wait for a later chunk to supply one.
    if (fill) {
      for (size_t p = before; p < before + kept; ++p) out.integers[out.positions[p]] = *fill;
    }
  }
  return out;
}

// Exceptions under null rows are not patched: their rows mean nothing.
template <class T>
void drop_null_exceptions(Encoded<T>& enc, const Mask& mask) {
  if (mask.all_true() || enc.positions.is_empty()) return;
  if (mask.all_false()) {
    enc.positions.clear();
    enc.values.clear();
    for (uint64_t& offset : enc.chunk_offsets) offset = 0;
    return;
  }
  const BitBuffer& bits = mask.values()->bit_buffer();
  size_t kept = 0;
  // Compacts in place: kept never passes i, so no entry is overwritten before it is read.
  for (size_t i = 0; i < enc.positions.len(); ++i) {
    const uint64_t p = enc.positions[i];
    if (bits.value(p)) {
      enc.positions[kept] = p;
      enc.values[kept] = enc.values[i];
      ++kept;
      continue;
    }
    // A dropped exception lowers the count for the chunks after its own: dropping one from chunk 0
    // turns 0, 2, 5 into 0, 1, 4.
    for (size_t c = p / Patches::kChunkLen + 1; c < enc.chunk_offsets.len(); ++c) enc.chunk_offsets[c] -= 1;
  }
  enc.positions.truncate(kept);
  enc.values.truncate(kept);
}

template <class T>
TarnelResult<ArrayRef> encode_typed(const PrimitiveArray& array, std::optional<Exponents> given, ExecutionCtx& ctx,
                                    DecodePath path) {
  const std::span<const T> input = array.as_slice<T>();
  const Validity validity = array.validity();
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(input.size(), ctx));
  // Rows under nulls take part in the search with whatever they hold.
  const Exponents exps = given ? *given : search_typed<T>(input);
  Encoded<T> enc = encode_chunks<T>(input, exps, path);
  drop_null_exceptions<T>(enc, mask);
  // The input's validity moves to the encoded child, where ALP::validity looks for it.
  ArrayRef encoded = PrimitiveArray::from_buffer_mut(std::move(enc.integers), validity).into_array();
  std::optional<Patches> patches;
  if (!enc.positions.is_empty()) {
    // Exceptions under nulls are gone by now, so each patch value is valid. The type must still be
    // nullable for nullable input, because validate compares it with the encoded child's
    // nullability.
    const Validity patch_validity =
        array.array().dtype().is_nullable() ? Validity::all_valid() : Validity::non_nullable();
    TN_ASSIGN_OR_RETURN(
        Patches built,
        Patches::try_new(input.size(), 0, PrimitiveArray::from_buffer_mut_non_nullable_u64(std::move(enc.positions)).into_array(),
                         PrimitiveArray::from_buffer_mut(std::move(enc.values), patch_validity).into_array(),
                         PrimitiveArray::from_buffer_mut_non_nullable_u64(std::move(enc.chunk_offsets)).into_array()));
    patches = std::move(built);
  }
  return ALPArray::make(std::move(encoded), exps, std::move(patches));
}

}  // namespace

Exponents search_exponents(std::span<const float> values) { return search_typed<float>(values); }
Exponents search_exponents(std::span<const double> values) { return search_typed<double>(values); }

uint64_t encoded_size_estimate(std::span<const float> values, Exponents exponents) {
  return size_estimate<float>(values, exponents);
}
uint64_t encoded_size_estimate(std::span<const double> values, Exponents exponents) {
  return size_estimate<double>(values, exponents);
}

TarnelResult<ArrayRef> alp_encode(const PrimitiveArray& array, std::optional<Exponents> exponents, ExecutionCtx& ctx,
                                  DecodePath path) {
  switch (array.ptype()) {
    case PType::F32: return encode_typed<float>(array, exponents, ctx, path);
    case PType::F64: return encode_typed<double>(array, exponents, ctx, path);
    default: return TarnelError::other("ALP can only encode f32 and f64");
  }
}

}  // namespace tarnel::alp
