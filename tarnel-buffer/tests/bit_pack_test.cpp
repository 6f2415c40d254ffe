// Packing predicates into words: every length around the word boundaries,
// against one bit set at a time, with nothing written past the last row.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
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

// Pieces written at any bit position, in any order, OR into the words: a
// spill into the next word keeps the bits a later piece wrote there first.
TEST(BitPack, PiecesAtAnyPositionOrIntoTheWords) {
  std::mt19937 rng(5);
  const struct {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;  // (bit index, count), written in this order
  } cases[] = {
      {"aligned whole words", {{0, 64}, {64, 1024}}},
      {"a tail inside one word", {{0, 100}}},
      {"block pieces after an offset", {{0, 1014}, {1014, 1024}, {2038, 962}}},
      {"shift 40 across 1024 rows", {{0, 1000}, {1000, 1024}}},
      {"the later piece first: its bits sit in the spill word", {{1000, 1024}, {0, 1000}}},
      {"a whole group's spill lands on bits written before", {{74, 54}, {10, 64}, {0, 10}}},
      {"short pieces sharing a word", {{3, 5}, {70, 10}, {8, 62}, {0, 3}, {80, 1}}},
      {"an empty piece", {{17, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t end = 0;
    for (const auto& [at, n] : c.pieces) end = std::max(end, at + n);
    std::vector<bool> rows(end);
    for (uint64_t i = 0; i < end; ++i) rows[i] = rng() % 2 == 0;
    const uint64_t nwords = (end + 63) / 64;
    std::vector<uint64_t> out(nwords + 1, 0);  // one guard word
    std::vector<bool> written(end, false);
    for (const auto& [at, n] : c.pieces) {
      pack_bits_at(out.data(), nwords, at, n, [&, at = at](uint64_t j) { return rows[at + j]; });
      for (uint64_t i = at; i < at + n; ++i) written[i] = true;
    }
    for (uint64_t i = 0; i < nwords * 64; ++i) {
      const bool bit = (out[i / 64] >> (i % 64)) & 1;
      ASSERT_EQ(bit, i < end && written[i] && rows[i]) << "bit " << i;
    }
    EXPECT_EQ(out[nwords], 0u);
  }
}

TEST(BitPackDeathTest, TooFewWordsStop) {
  std::vector<uint64_t> out(31, 0);
  EXPECT_DEATH(pack_bits_at(out.data(), out.size(), 1000, 1024, [](uint64_t) { return true; }),
               "words slice has 31 entries, need at least 32");
  pack_bits_at(out.data(), 0, 0, 0, [](uint64_t) { return true; });  // empty: no size test
}

}  // namespace
}  // namespace tarnel
