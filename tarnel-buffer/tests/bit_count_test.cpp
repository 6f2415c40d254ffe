// Counting and selection: every processor path this machine can run, against
// a bit-by-bit reference.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "bit_test_util.hpp"
#include "tarnel/buffer/bit_count.hpp"

namespace tarnel {
namespace {

using testing::bits_of;
using testing::naive_count;
using testing::random_bytes;

// Goes into the failure messages, because the test names carry only a number.
std::string path_name(const CpuFeatures& f) {
  return fmt::format("avx2={} avx512f={} vpopcntdq={} vbmi2={} bmi2={}", f.avx2, f.avx512f, f.avx512_vpopcntdq,
                     f.avx512_vbmi2, f.bmi2);
}

// The parameter is the set of processor features the functions are told to use, so one machine can
// also run the paths meant for lesser processors.
class BitCountPaths : public ::testing::TestWithParam<CpuFeatures> {};

// Test names in GoogleTest may hold only letters, digits and underscores, which rules out the text
// of path_name.
INSTANTIATE_TEST_SUITE_P(EveryPath, BitCountPaths, ::testing::ValuesIn(cpu_feature_subsets()),
                         [](const auto& info) { return fmt::format("p{}", info.index); });

// Byte counts around every threshold and block size, at every misalignment
// of the slice's start.
TEST_P(BitCountPaths, CountBytesAgreesWithReference) {
  const CpuFeatures cpu = GetParam();
  std::mt19937_64 rng(7);
  // Long enough for the longest case at the furthest start, 4099 + 7 bytes.
  const std::vector<uint8_t> data = random_bytes(5000, 0.5, rng);
  for (size_t n : {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 95, 127, 128, 129, 191, 255, 256, 257, 1000, 4099}) {
    for (size_t start = 0; start < 8; ++start) {
      const std::span<const uint8_t> bytes(data.data() + start, n);
      // The reference reads the bits one at a time and shares no code path with the vector counts.
      const uint64_t expected = naive_count(bits_of(bytes, 0, 8 * n));
      EXPECT_EQ(count_ones_bytes_with(cpu, bytes), expected) << path_name(cpu) << " n=" << n << " start=" << start;
    }
  }
}

// All-ones input saturates the per-byte lanes of the vector counts.
TEST_P(BitCountPaths, CountBytesOfAllOnes) {
  const std::vector<uint8_t> ones(4096 + 37, 0xFF);
  for (size_t n : {32, 127, 128, 1024, 4096 + 37})
    EXPECT_EQ(count_ones_bytes_with(GetParam(), {ones.data(), n}), 8 * n) << path_name(GetParam());
}

TEST_P(BitCountPaths, CountRangeAgreesWithReference) {
  const CpuFeatures cpu = GetParam();
  std::mt19937_64 rng(11);
  const std::vector<uint8_t> data = random_bytes(700, 0.4, rng);
  // Going past 8 covers ranges that begin inside the second and third byte, where whole bytes have
  // to be skipped first.
  for (uint64_t offset = 0; offset < 20; ++offset) {
    for (uint64_t len : {0, 1, 2, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 256, 257, 520, 1023, 4000, 5400}) {
      if (offset + len > 8 * data.size()) continue;
      const uint64_t expected = naive_count(bits_of(data, offset, len));
      EXPECT_EQ(count_ones_with(cpu, data, offset, len), expected) << path_name(cpu) << " offset=" << offset
                                                                    << " len=" << len;
    }
  }
}

TEST_P(BitCountPaths, SelectEveryRankAgreesWithReference) {
  const CpuFeatures cpu = GetParam();
  std::mt19937_64 rng(13);
  // One bit in a hundred leaves long empty stretches to step over, and 0.97 gives nearly full
  // words.
  for (double density : {0.01, 0.5, 0.97}) {
    const std::vector<uint8_t> data = random_bytes(300, density, rng);
    for (uint64_t offset : {0, 1, 3, 7, 8, 13}) {
      for (uint64_t len : {0, 1, 6, 8, 9, 64, 70, 511, 512, 513, 1100, 2380}) {
        if (offset + len > 8 * data.size()) continue;
        const std::vector<bool> bits = bits_of(data, offset, len);
        std::vector<uint64_t> positions;
        for (uint64_t i = 0; i < len; ++i)
          if (bits[i]) positions.push_back(i);
        // Runs two ranks past the last set bit, so both the first missing rank and a later one
        // must give no answer. With no set bits at all, rank 0 is already missing.
        for (uint64_t rank = 0; rank <= positions.size() + 1; ++rank)
          ASSERT_EQ(select_ones_with(cpu, data, offset, len, rank),
                    rank < positions.size() ? std::optional<uint64_t>(positions[rank]) : std::nullopt)
              << path_name(cpu) << " density=" << density << " offset=" << offset << " len=" << len
              << " rank=" << rank;
      }
    }
  }
}

// Whole 512-bit chunks are skipped by their counts; the bit sits in the third.
TEST_P(BitCountPaths, SelectSkipsChunksToALoneBit) {
  std::vector<uint8_t> bytes(200, 0);
  // Sets bit 4 of byte 187. Two chunks cover bits 0 to 1023, so bit 1500 is number 476 of the
  // third.
  bytes[1500 / 8] = static_cast<uint8_t>(1u << (1500 % 8));
  EXPECT_EQ(select_ones_with(GetParam(), bytes, 0, 1600, 0), 1500u);
  EXPECT_EQ(select_ones_with(GetParam(), bytes, 0, 1600, 1), std::nullopt);
}

TEST_P(BitCountPaths, SelectInWordAndChunk) {
  const CpuFeatures cpu = GetParam();
  // Only the lowest and the highest bit are set, so rank 1 has to cross all the zeros between
  // them.
  EXPECT_EQ(select_in_word_with(cpu, 0x8000'0000'0000'0001ULL, 0), 0u);
  EXPECT_EQ(select_in_word_with(cpu, 0x8000'0000'0000'0001ULL, 1), 63u);
  EXPECT_EQ(select_in_word_with(cpu, ~uint64_t{0}, 63), 63u);

  std::mt19937_64 rng(17);
  for (int round = 0; round < 50; ++round) {
    BitChunk512 chunk;
    // Combining two draws with AND leaves about a quarter of the bits set, so the words differ in
    // their counts.
    for (auto& w : chunk) w = rng() & rng();
    if (round % 5 == 0) chunk[round % 8] = 0;  // empty words are stepped over
    // Views the words as bytes. Bit i of the bytes is bit i of the chunk only on a little-endian
    // machine.
    const std::vector<bool> bits =
        bits_of({reinterpret_cast<const uint8_t*>(chunk.data()), 64}, 0, 512);
    uint64_t rank = 0;
    for (uint64_t i = 0; i < 512; ++i)
      if (bits[i]) {
        // The rank moves on only at a set bit, so the bits come out in rising order and each must
        // be found at its own position.
        ASSERT_EQ(select_in_chunk_with(cpu, chunk, rank++), i) << path_name(cpu);
      }
  }
}

// A rank at or past the count: the bit deposit finds nothing and answers 64,
// the byte walk runs out and stops.
TEST_P(BitCountPaths, SelectInWordPastCount) {
  const CpuFeatures cpu = GetParam();
  if (cpu.bmi2) {
    // 0b1011 has three set bits, ranks 0 to 2, so 3 is the first one missing.
    EXPECT_EQ(select_in_word_with(cpu, 0b1011, 3), 64u);
    EXPECT_EQ(select_in_word_with(cpu, 0, 0), 64u);
    EXPECT_EQ(select_in_word_with(cpu, ~uint64_t{0}, 64), 64u);
  } else {
    EXPECT_STOPS(select_in_word_with(cpu, 0b1011, 3),
                 "internal error: entered unreachable code: select_in_word: nth exceeds popcount");
    EXPECT_STOPS(select_in_word_with(cpu, ~uint64_t{0}, 64),
                 "internal error: entered unreachable code: select_in_word: nth exceeds popcount");
  }
  BitChunk512 chunk{};
  chunk[3] = 1;
  // The chunk holds a single one, so rank 1 is past its count. Unlike the word version, this stops
  // with or without the bit deposit.
  EXPECT_STOPS(select_in_chunk_with(cpu, chunk, 1),
               "internal error: entered unreachable code: select_in_chunk: nth exceeds popcount");
}

TEST(BitCount, ExamplesAtTheSplitOfARange) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t offset, len, count;
  };
  // In the third row the ten bits split into five from the end of the first byte and five from the
  // start of the second. In the last row the range covers bits 7 to 16, so it takes the top bit of
  // 0x81 but neither its lowest bit nor the one at 23.
  const Case cases[] = {
      {{}, 0, 0, 0},             // empty slice
      {{}, 5, 100, 0},           // an empty slice counts 0 whatever the range
      {{0xFF, 0xFF}, 3, 10, 10}, // head, tail
      {{0xFF, 0xFF}, 3, 2, 2},   // head only
      {{0xFF, 0xFF}, 0, 16, 16}, // whole bytes only
      {{0x0F}, 0, 3, 3},         // tail only, masked
      {{0xF0}, 4, 4, 4},
      {{0x81, 0x00, 0x80}, 7, 10, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(count_ones(c.bytes, c.offset, c.len), c.count) << c.offset << "+" << c.len;
}

TEST(BitCount, SelectExamples) {
  const std::vector<uint8_t> one_bit{0x08};
  EXPECT_EQ(select_ones(one_bit, 0, 8, 0), 3u);
  EXPECT_EQ(select_ones(one_bit, 0, 8, 1), std::nullopt);

  // Bits 5, 6 and 7 of the first byte and bit 0 of the second form four ones in a row, so every
  // rank equals its position.
  const std::vector<uint8_t> straddle{0xE0, 0x01};
  for (uint64_t rank = 0; rank < 4; ++rank) EXPECT_EQ(select_ones(straddle, 5, 4, rank), rank);
  EXPECT_EQ(select_ones(straddle, 5, 4, 4), std::nullopt);
  EXPECT_EQ(select_ones({}, 0, 0, 0), std::nullopt);
}

TEST(BitCount, RangePastTheBytesStops) {
  const std::vector<uint8_t> bytes(2, 0xFF);
  // 3 + 14 is 17 bits, one more than two bytes hold.
  EXPECT_EXIT(count_ones(bytes, 3, 14), ::testing::ExitedWithCode(101), "exceeds 2 bytes");
  EXPECT_EXIT(select_ones(bytes, 0, 17, 0), ::testing::ExitedWithCode(101), "exceeds 2 bytes");
  // Added in 64 bits, this offset and length would wrap around to 1 and seem to fit, so the check
  // must not rely on the plain sum.
  EXPECT_EXIT(count_ones(bytes, ~uint64_t{0}, 2), ::testing::ExitedWithCode(101), "exceeds 2 bytes");
}

// The direct vector kernels, below their dispatch thresholds too.
TEST(BitCount, VectorKernelsOnShortInputs) {
  std::mt19937_64 rng(19);
  const std::vector<uint8_t> data = random_bytes(300, 0.5, rng);
  for (size_t n = 0; n <= 300; ++n) {
    const std::span<const uint8_t> bytes(data.data(), n);
    // The portable count serves as the reference here.
    const uint64_t expected = count_ones_bytes_portable(bytes);
    // The kernels are called directly, without dispatch, and would fault on a processor that lacks
    // their instructions.
    if (detected_cpu_features().avx2) {
      ASSERT_EQ(count_ones_bytes_avx2(bytes), expected) << n;
    }
    if (detected_cpu_features().avx512_popcount()) {
      ASSERT_EQ(count_ones_bytes_avx512(bytes), expected) << n;
    }
  }
}

}  // namespace
}  // namespace tarnel
