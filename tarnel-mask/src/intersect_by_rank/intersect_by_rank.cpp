#include "tarnel/mask/intersect_by_rank.hpp"

#include <bit>
#include <span>
#include <vector>

#include <tarnel/buffer/bit_count.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/error.hpp>

#include "tarnel/error/error.hpp"
#include "tarnel/mask/word_ops.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {
namespace rank_intersection {
namespace {

// a * k < b, where a product that does not fit in 64 bits is never smaller.
bool product_below(uint64_t a, uint64_t k, uint64_t b) {
  uint64_t p;
  return !__builtin_mul_overflow(a, k, &p) && p < b;
}

bool product_at_most(uint64_t a, uint64_t k, uint64_t b) {
  uint64_t p;
  return !__builtin_mul_overflow(a, k, &p) && p <= b;
}

[[noreturn]] void index_out_of_bounds() { tarnel_expect_failed("mask index out of bounds"); }

Mask gather(const MaskValues& s, const MaskValues& m) {
  const std::vector<uint64_t>& positions = s.indices();
  const std::vector<uint64_t>& ranks = m.indices();
  std::vector<uint64_t> out;
  out.reserve(ranks.size());
  for (const uint64_t r : ranks) {
    // M's length equals S's true count, so every rank is below it; the check
    // keeps a broken record from reading outside the list.
    if (r >= positions.size()) [[unlikely]]
      index_out_of_bounds();
    out.push_back(positions[r]);
  }
  return Mask::from_indices(s.len(), std::move(out));
}

// Every processor with BMI2 has POPCNT; the generic build does not assume it,
// so the BMI2 kernels issue it directly rather than call the library routine.
template <bool Bmi2>
uint32_t popcount(uint64_t word) {
  if constexpr (Bmi2) {
    uint64_t count;
    asm("popcntq %1, %0" : "=r"(count) : "rm"(word));
    return static_cast<uint32_t>(count);
  } else {
    return static_cast<uint32_t>(std::popcount(word));
  }
}

template <bool Bmi2>
uint64_t select_in(uint64_t word, uint64_t n) {
  if constexpr (Bmi2) {
    return select_in_word_pdep(word, n);
  } else {
    return select_in_word_with(CpuFeatures{}, word, n);
  }
}

template <bool Bmi2, class Ranks>
Mask select_by_rank(const MaskValues& s, const Ranks& ranks, uint64_t m_count) {
  const uint64_t n = s.len();
  if (m_count == 0) return Mask::new_false(n);
  std::vector<uint64_t> out;
  out.reserve(m_count);
  const BitChunks chunks = s.bit_buffer().chunks();
  const uint64_t words = chunks.num_words();
  uint64_t chunk = 0;
  uint64_t before = 0;
  uint64_t word = words > 0 ? chunks.word(0) : 0;
  uint64_t count = popcount<Bmi2>(word);
  for (const uint64_t r : ranks) {
    while (r >= before + count) {
      before += count;
      if (++chunk >= words) [[unlikely]]
        index_out_of_bounds();
      word = chunks.word(chunk);
      count = popcount<Bmi2>(word);
    }
    out.push_back(64 * chunk + select_in<Bmi2>(word, r - before));
  }
  return Mask::from_indices(n, std::move(out));
}

// M's bits for the next k rows of S, read as one continuous stream.
class BitsSource {
 public:
  explicit BitsSource(const BitBuffer& bits) : reader_(bits) {}
  uint64_t take(uint64_t /*before*/, uint32_t k) { return reader_.read(k); }

 private:
  BitWindowReader reader_;
};

// M's bits for the next k rows of S, from its ascending positions.
class IndicesSource {
 public:
  explicit IndicesSource(std::span<const uint64_t> positions) : positions_(positions) {}
  uint64_t take(uint64_t before, uint32_t k) {
    uint64_t b = 0;
    const uint64_t end = before + k;
    for (; next_ < positions_.size() && positions_[next_] < end; ++next_) {
      // Ascending positions never fall below `before`; the test only keeps
      // the shift inside the word.
      const uint64_t bit = positions_[next_] - before;
      if (bit < k) b |= uint64_t{1} << bit;
    }
    return b;
  }

 private:
  std::span<const uint64_t> positions_;
  size_t next_ = 0;
};

template <bool Bmi2, class Source>
Mask deposit_by_word(const MaskValues& s, Source source, uint64_t m_count) {
  const uint64_t n = s.len();
  const BitChunks chunks = s.bit_buffer().chunks();
  const uint64_t words = chunks.num_words();
  // One word per chunk of S, appended without a capacity check into room
  // checked once here; the loop cannot write past it.
  BufferMut<uint64_t> out = BufferMut<uint64_t>::with_capacity(words);
  TN_ASSERT(out.capacity() >= words, "out.capacity() >= words");
  uint64_t before = 0;
  for (uint64_t c = 0; c < words; ++c) {
    const uint64_t word = chunks.word(c);
    const uint32_t k = popcount<Bmi2>(word);
    const uint64_t b = source.take(before, k);
    if constexpr (Bmi2) {
      out.data()[c] = deposit_bits(b, word);
      out.set_len(c + 1);
    } else {
      push_deposited_word(out, word, k, b);
    }
    before += k;
  }
  // S's words are zero beyond n, so the deposit leaves those bits clear, and
  // every set bit of M lands on one row: the count is M's.
  BitBuffer bits(std::move(out).freeze().into_byte_buffer(), n);
  return Mask::from_buffer_counted(std::move(bits), m_count);
}

template <bool Bmi2>
Mask run_with(Strategy strategy, const MaskValues& s, const MaskValues& m) {
  const uint64_t m_count = m.true_count();
  switch (strategy) {
    case Strategy::Gather: return gather(s, m);
    case Strategy::SelectByRank:
      if (const auto* positions = m.indices_if_computed()) return select_by_rank<Bmi2>(s, *positions, m_count);
      return select_by_rank<Bmi2>(s, m.bit_buffer().set_indices(), m_count);
    case Strategy::DepositFromIndices:
      return deposit_by_word<Bmi2>(s, IndicesSource(m.indices()), m_count);
    case Strategy::DepositFromBits: return deposit_by_word<Bmi2>(s, BitsSource(m.bit_buffer()), m_count);
  }
  TN_UNREACHABLE("unknown rank intersection strategy");
}

}  // namespace

Strategy choose(const MaskValues& s, const MaskValues& m) {
  const uint64_t n = s.len();
  const uint64_t t = s.true_count();
  const uint64_t m_count = m.true_count();
  if (m.has_indices()) {
    if (s.has_indices() && m_count < (n + 63) / 64) return Strategy::Gather;
    if (product_below(t, 64, n)) return Strategy::Gather;
    if (product_below(m_count, 32, t)) return Strategy::SelectByRank;
    if (product_at_most(m_count, 4, t)) return Strategy::DepositFromIndices;
    return Strategy::DepositFromBits;
  }
  if (product_below(t, 64, n)) return Strategy::Gather;
  if (product_below(m_count, 32, t)) return Strategy::SelectByRank;
  return Strategy::DepositFromBits;
}

Mask run(Strategy strategy, const MaskValues& s, const MaskValues& m, const CpuFeatures& cpu) {
  assert_eq(s.true_count(), m.len());
  return cpu.bmi2 ? run_with<true>(strategy, s, m) : run_with<false>(strategy, s, m);
}

}  // namespace rank_intersection

Mask Mask::intersect_by_rank(const Mask& m) const {
  assert_eq(true_count(), m.len());
  if (all_true()) return m;
  if (m.all_true()) return *this;
  if (all_false() || m.all_false()) return new_false(len_);
  const rank_intersection::Strategy strategy = rank_intersection::choose(*values_, *m.values_);
  return rank_intersection::run(strategy, *values_, *m.values_, cpu_features());
}

}  // namespace tarnel
