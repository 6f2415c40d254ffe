// The ALP-RD encoder: the choice of the split and the dictionary from a
// sample, and the split of every value into a left code, a right part and,
// for left parts outside the dictionary, a patch; codes, right parts and
// patch positions come out bit-packed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <tarnel/error/stop.hpp>
#include <tarnel/fastlanes/bitpacked.hpp>

#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {

namespace {

constexpr uint64_t kExceptionBits = 32;

template <class T>
using BitsOf = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

// Bits to write a code for a dictionary of `size` entries (at least 1).
uint64_t code_width(size_t size) { return size <= 1 ? 1 : static_cast<uint64_t>(std::bit_width(size - 1)); }

// How many values share each top `kMaxLeftBits` bits, ascending by those
// bits; the left part of every narrower split is a prefix of them, so one
// count serves every split.
template <class T>
std::vector<std::pair<uint16_t, uint64_t>> top_bit_counts(std::span<const T> sample) {
  using B = BitsOf<T>;
  constexpr uint32_t kShift = sizeof(T) * 8 - kMaxLeftBits;
  std::vector<std::pair<uint16_t, uint64_t>> out;
  // A table of every prefix pays off once the sample is a few times its size.
  if (sample.size() >= (size_t{1} << kMaxLeftBits) / 4) {
    std::vector<uint32_t> counts(size_t{1} << kMaxLeftBits, 0);
    for (const T v : sample) ++counts[static_cast<uint16_t>(std::bit_cast<B>(v) >> kShift)];
    for (size_t top = 0; top < counts.size(); ++top) {
      if (counts[top] != 0) out.emplace_back(static_cast<uint16_t>(top), counts[top]);
    }
    return out;
  }
  std::vector<uint16_t> tops;
  tops.reserve(sample.size());
  for (const T v : sample) tops.push_back(static_cast<uint16_t>(std::bit_cast<B>(v) >> kShift));
  std::sort(tops.begin(), tops.end());
  for (const uint16_t top : tops) {
    if (out.empty() || out.back().first != top) out.emplace_back(top, 0);
    out.back().second += 1;
  }
  return out;
}

template <class T>
ALPRDEncoder choose(std::span<const T> sample) {
  constexpr uint32_t kWidth = sizeof(T) * 8;
  double best_cost = std::numeric_limits<double>::max();
  uint8_t best_right = 0;
  std::vector<uint16_t> best_dict;
  if (sample.empty()) return ALPRDEncoder(0, {});
  const std::vector<std::pair<uint16_t, uint64_t>> tops = top_bit_counts(sample);
  std::vector<std::pair<uint16_t, uint64_t>> ranked;
  for (uint32_t left_bits = 1; left_bits <= kMaxLeftBits; ++left_bits) {
    const uint32_t right_bits = kWidth - left_bits;
    // Ascending tops give ascending left parts: equal ones are neighbours.
    ranked.clear();
    for (const auto& [top, count] : tops) {
      const auto left = static_cast<uint16_t>(top >> (kMaxLeftBits - left_bits));
      if (ranked.empty() || ranked.back().first != left) ranked.emplace_back(left, 0);
      ranked.back().second += count;
    }
    // Most frequent first; equal counts by the smaller left part, so the
    // dictionary (and the file) depends on the values alone.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    const size_t size = std::min(kMaxDictSize, ranked.size());
    uint64_t exceptions = 0;
    for (size_t i = size; i < ranked.size(); ++i) exceptions += ranked[i].second;
    const double cost = static_cast<double>(exceptions * kExceptionBits) / static_cast<double>(sample.size()) +
                        static_cast<double>(right_bits + code_width(size));
    if (cost < best_cost) {
      best_cost = cost;
      best_right = static_cast<uint8_t>(right_bits);
      best_dict.clear();
      for (size_t i = 0; i < size; ++i) best_dict.push_back(ranked[i].first);
    }
  }
  return ALPRDEncoder(best_right, std::move(best_dict));
}

template <class T>
TarnelResult<ArrayRef> encode_typed(const ALPRDEncoder& encoder, const PrimitiveArray& array) {
  using B = BitsOf<T>;
  const std::vector<uint16_t>& dict = encoder.dictionary();
  if (dict.empty()) return TarnelError::other("codes lookup table must be populated before RD encoding");
  const uint8_t r = encoder.right_bit_width();
  if (r >= sizeof(T) * 8 || sizeof(T) * 8 - r > kMaxLeftBits || dict.size() > kMaxDictSize) {
    return TarnelError::other(fmt::format("ALP-RD cannot split {} at right bit width {}", ptype_of<T>, r));
  }
  const B mask = static_cast<B>((B{1} << r) - 1);
  const std::span<const T> values = array.as_slice<T>();
  const size_t n = values.size();
  BufferMut<uint16_t> codes = BufferMut<uint16_t>::with_capacity(n);
  BufferMut<B> rights = BufferMut<B>::with_capacity(n);
  BufferMut<uint64_t> positions = BufferMut<uint64_t>::with_capacity(n / 4);
  BufferMut<uint16_t> lefts = BufferMut<uint16_t>::with_capacity(n / 4);
  for (size_t i = 0; i < n; ++i) {
    const B bits = std::bit_cast<B>(values[i]);
    rights.push(bits & mask);
    const auto left = static_cast<uint16_t>(bits >> r);
    const auto found = std::find(dict.begin(), dict.end(), left);
    if (found != dict.end()) {
      codes.push(static_cast<uint16_t>(found - dict.begin()));
      continue;
    }
    codes.push(0);
    positions.push(i);
    lefts.push(left);
  }
  // The parts leave the encoder packed at their widths: the codes at the
  // dictionary's code width, the right parts at r, the exception positions
  // at the width of the last one.
  const Validity validity = array.validity();
  ArrayRef left_parts = tarnel_expect(
      fastlanes::bitpack_encode_unchecked(PrimitiveArray::from_buffer_mut(std::move(codes), validity),
                                          static_cast<uint8_t>(code_width(dict.size()))),
      "bitpack_encode_unchecked should succeed for left parts");
  ArrayRef right_parts = tarnel_expect(
      fastlanes::bitpack_encode_unchecked(PrimitiveArray::from_buffer_mut(std::move(rights), Validity::non_nullable()), r),
      "bitpack_encode_unchecked should succeed for right parts");
  std::optional<Patches> patches;
  if (!positions.is_empty()) {
    const auto position_width = static_cast<uint8_t>(std::max<uint64_t>(1, std::bit_width(positions[positions.len() - 1])));
    ArrayRef indices = tarnel_expect(
        fastlanes::bitpack_encode_unchecked(PrimitiveArray::from_buffer_mut_non_nullable_u64(std::move(positions)),
                                            position_width),
        "bitpack_encode_unchecked should succeed for exception positions");
    patches = tarnel_expect(
        Patches::try_new(n, 0, std::move(indices),
                         PrimitiveArray::from_buffer_mut(std::move(lefts), Validity::non_nullable()).into_array()),
        "Patches construction in encode");
  }
  return tarnel_expect(ALPRDArray::try_new(array.array().dtype(), std::move(left_parts),
                                           Buffer<uint16_t>::copy_from(std::span<const uint16_t>(dict)),
                                           std::move(right_parts), r, std::move(patches)),
                       "ALPRDArray construction in encode");
}

}  // namespace

ALPRDEncoder ALPRDEncoder::from_sample(std::span<const float> sample) { return choose<float>(sample); }
ALPRDEncoder ALPRDEncoder::from_sample(std::span<const double> sample) { return choose<double>(sample); }

TarnelResult<ArrayRef> ALPRDEncoder::encode(const PrimitiveArray& array) const {
  switch (array.ptype()) {
    case PType::F32: return encode_typed<float>(*this, array);
    case PType::F64: return encode_typed<double>(*this, array);
    default: return TarnelError::other(fmt::format("ALP can only encode f32 and f64, got {}", array.ptype()));
  }
}

}  // namespace tarnel::alp
