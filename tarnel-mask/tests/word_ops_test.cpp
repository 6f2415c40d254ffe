// Word routines of the intersection by rank: the portable deposit against a
// naive one and against BMI2, selection in a word, and the bit window reader.
#include <gtest/gtest.h>

#include <bit>

#include <tarnel/buffer/bit_cpu.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "mask_test_util.hpp"
#include "tarnel/mask/word_ops.hpp"

namespace tarnel {
namespace {

uint64_t naive_deposit(uint64_t source, uint64_t mask) {
  uint64_t out = 0;
  int k = 0;
  for (int i = 0; i < 64; ++i) {
    if ((mask >> i) & 1) {
      if ((source >> k) & 1) out |= uint64_t{1} << i;
      ++k;
    }
  }
  return out;
}

// A word with exactly `bits` set bits, at random places.
uint64_t word_with_popcount(std::mt19937_64& rng, int bits) {
  uint64_t w = 0;
  while (std::popcount(w) < bits) w |= uint64_t{1} << (rng() % 64);
  return w;
}

// The portable deposit as the intersection uses it: appended after the words
// already written.
uint64_t pushed_deposit(uint64_t source, uint64_t mask, uint32_t mask_popcount) {
  BufferMut<uint64_t> out = BufferMut<uint64_t>::with_capacity(2);
  out.push(0xA5A5);
  push_deposited_word(out, mask, mask_popcount, source);
  EXPECT_EQ(out.len(), 2u);
  EXPECT_EQ(out.data()[0], 0xA5A5u);
  return out.data()[1];
}

struct DepositInput {
  uint64_t source;
  uint64_t mask;
};

// Masks around the sparse/dense threshold (15 and 16 set bits), all ones, and
// sources at and beyond the mask's count, including bits the mask cannot hold.
std::vector<DepositInput> deposit_inputs() {
  std::mt19937_64 rng(11);
  std::vector<DepositInput> out{{0, ~uint64_t{0}}, {0, 0x00F0}, {0x5, ~uint64_t{0}}, {~uint64_t{0}, ~uint64_t{0}},
                                {~uint64_t{0}, 0x8000000000000001}, {0x2, 0}};
  for (int mask_bits : {1, 8, 15, 16, 17, 40, 63}) {
    for (int source_bits = 0; source_bits <= 10; ++source_bits) {
      for (int rep = 0; rep < 20; ++rep) {
        const uint64_t mask = word_with_popcount(rng, mask_bits);
        const uint64_t low = mask_bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << mask_bits) - 1;
        // Within the mask's count, and a second source with stray high bits.
        const uint64_t source = word_with_popcount(rng, std::min(source_bits, mask_bits)) & low;
        out.push_back({source & low, mask});
        out.push_back({source | (rng() & ~low), mask});
      }
    }
  }
  for (int rep = 0; rep < 2000; ++rep) out.push_back({rng(), rng() & rng()});
  return out;
}

TEST(DepositBits, PortableMatchesNaiveAndIgnoresBitsBeyondTheMask) {
  for (const DepositInput& in : deposit_inputs()) {
    const auto count = static_cast<uint32_t>(std::popcount(in.mask));
    ASSERT_EQ(pushed_deposit(in.source, in.mask, count), naive_deposit(in.source, in.mask))
        << std::hex << in.source << " into " << in.mask;
  }
}

TEST(DepositBits, PortableStaysInsideTheWordWithAnOverstatedCount) {
  // A count larger than the mask holds must not walk past the mask's bytes.
  EXPECT_EQ(pushed_deposit(uint64_t{1} << 40, 0xFFFF, 48), 0u);
  EXPECT_EQ(pushed_deposit(0x3, 0x0101010101010101, 60), 0x0101u);
}

TEST(DepositBits, Bmi2MatchesPortable) {
  if (!detected_cpu_features().bmi2) GTEST_SKIP() << "no BMI2 on this processor";
  for (const DepositInput& in : deposit_inputs()) {
    const auto count = static_cast<uint32_t>(std::popcount(in.mask));
    ASSERT_EQ(deposit_bits(in.source, in.mask), pushed_deposit(in.source, in.mask, count))
        << std::hex << in.source << " into " << in.mask;
  }
}

TEST(SelectInWordPdep, FindsTheRankedBit) {
  if (!detected_cpu_features().bmi2) GTEST_SKIP() << "no BMI2 on this processor";
  std::mt19937_64 rng(5);
  for (int rep = 0; rep < 500; ++rep) {
    const uint64_t w = rng() & rng();
    uint64_t n = 0;
    for (int i = 0; i < 64; ++i) {
      if ((w >> i) & 1) {
        EXPECT_EQ(select_in_word_pdep(w, n++), static_cast<uint64_t>(i));
      }
    }
    EXPECT_EQ(select_in_word_pdep(w, n), 64u);
  }
  EXPECT_EQ(select_in_word_pdep(0x8000000000000001, 1), 63u);
}

TEST(BitWindowReader, ReadsTheBitsInOrderThenZeros) {
  std::mt19937_64 rng(9);
  for (uint64_t len : {0u, 1u, 63u, 64u, 65u, 128u, 130u, 500u}) {
    for (uint64_t offset : {0u, 5u}) {
      SCOPED_TRACE(testing::Message() << "len " << len << " offset " << offset);
      const std::vector<bool> bools = test::random_bools(rng, len, 0.5);
      // Trimmed, so the bytes end with the last bit and any over-read shows.
      const BitBuffer bits = test::bits_of(bools, offset).trimmed();
      BitWindowReader reader(bits);
      uint64_t pos = 0;
      while (pos < len + 130) {
        const auto k = static_cast<uint32_t>(rng() % 65);
        const uint64_t got = reader.read(k);
        for (uint32_t j = 0; j < 64; ++j) {
          const bool expected = j < k && pos + j < len && bools[pos + j];
          ASSERT_EQ(((got >> j) & 1) != 0, expected) << "bit " << pos + j << " of read " << k;
        }
        pos += k;
      }
    }
  }
}

}  // namespace
}  // namespace tarnel
