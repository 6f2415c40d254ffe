// Packing predicates into words: every length around the word boundaries,
// against one bit set at a time, with nothing written past the last row.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tarnel/buffer/bit_pack.hpp"

namespace tarnel {
namespace {

TEST(BitPack, PacksEachRowIntoItsBitAndClearsTheTail) {
  std::mt19937 rng(3);
  for (const uint64_t n : {0, 1, 7, 63, 64, 65, 127, 128, 200, 1000}) {
    std::vector<bool> rows(n);
    for (uint64_t i = 0; i < n; ++i) rows[i] = rng() % 3 == 0;
    const uint64_t words = (n + 63) / 64;
    std::vector<uint64_t> out(words + 1, ~uint64_t{0});  // one guard word
    pack_bits_into(n, out.data(), [&](uint64_t i) { return rows[i]; });
    for (uint64_t i = 0; i < words * 64; ++i) {
      const bool bit = (out[i / 64] >> (i % 64)) & 1;
      ASSERT_EQ(bit, i < n && rows[i]) << "n=" << n << " row " << i;
    }
    EXPECT_EQ(out[words], ~uint64_t{0}) << "n=" << n;
  }
}

TEST(BitPack, WordOfAllAndNone) {
  EXPECT_EQ(pack_word([](uint64_t) { return true; }), ~uint64_t{0});
  EXPECT_EQ(pack_word([](uint64_t) { return false; }), 0u);
  EXPECT_EQ(pack_word([](uint64_t j) { return j == 63; }), uint64_t{1} << 63);
}

}  // namespace
}  // namespace tarnel
