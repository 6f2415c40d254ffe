// The tables and the one-value mapping, against bit patterns worked out by
// hand, and the library's code checked for fused multiply-adds.
#include <array>
#include <bit>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tarnel/alp/alp_decompress.hpp"
#include "tarnel/alp/alp_math.hpp"

namespace tarnel::alp {
namespace {

// Pins down the arithmetic that decides which values ALP can hold, mostly by comparing bit
// patterns. An integer n decodes as (n * 10^f) * 10^-e with both factors read from tables, and
// encoding scales, rounds and saturates the other way. The one-value functions are checked against
// worked numbers and then serve as the reference for decode_in_place on each available path. The
// last test disassembles the built library, because a fused multiply-add skips one rounding and
// would break the agreement between encoder and decoder.
TEST(AlpMath, InverseTablesHoldTheLiterals) {
  EXPECT_EQ(std::bit_cast<uint32_t>(AlpFloat<float>::kInvPow10[1]), 0x3DCCCCCDu);
  EXPECT_EQ(std::bit_cast<uint64_t>(AlpFloat<double>::kInvPow10[1]), 0x3FB999999999999AULL);
  EXPECT_EQ(AlpFloat<double>::kInvPow10[0], 1.0);
  // Not the quotient: 1 / 1e23 rounds elsewhere.
  EXPECT_EQ(AlpFloat<double>::kInvPow10[23], 1e-23);
  // 10^22 is the largest power of ten that a double holds exactly, as 5^22 is still below 2^53.
  EXPECT_EQ(AlpFloat<double>::kPow10[22], 1e22);
}

// The order shows in the last bit. For n = 3, e = 2, f = 1 the two steps give 30 * 0.01 = 0.3,
// while folding the factors into a single 0.1 would give 0.30000000000000004.
TEST(AlpMath, DecodeMultipliesInTheFixedOrder) {
  const struct {
    int64_t n;
    uint8_t e, f;
    uint64_t bits;
  } cases[] = {
      {3, 1, 0, 0x3FD3333333333334ULL},  // 3 * 1 * 0.1 = 0.30000000000000004
      {3, 2, 1, 0x3FD3333333333333ULL},  // (3 * 10) * 0.01 = 0.3
      {0, 5, 2, 0x0000000000000000ULL},
      {-125, 2, 0, std::bit_cast<uint64_t>(-1.25)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::bit_cast<uint64_t>(alp_decode_value<double>(c.n, c.e, c.f)), c.bits) << c.n;
  }
  // 16777217 is 2^24 + 1, halfway between two floats; the conversion goes to the even one,
  // 16777216.
  EXPECT_EQ(alp_decode_value<float>(16777217, 0, 0), 16777216.0f);
}

TEST(AlpMath, EncodeRoundsAndSaturates) {
  EXPECT_EQ(alp_encode_value<double>(1.25, 2, 0), 125);
  EXPECT_EQ(alp_encode_value<double>(2.5, 0, 0), 2);  // ties to even
  EXPECT_EQ(alp_encode_value<double>(3.5, 0, 0), 4);
  EXPECT_EQ(alp_encode_value<double>(std::numeric_limits<double>::quiet_NaN(), 3, 0), 0);
  EXPECT_EQ(alp_encode_value<double>(std::numeric_limits<double>::infinity(), 3, 0),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(alp_encode_value<double>(-std::numeric_limits<double>::infinity(), 3, 0),
            std::numeric_limits<int64_t>::min());
  // 3e9 is above the int32 maximum of 2147483647 and is clamped to it, while -2147483648 on the
  // next line is exactly the minimum.
  EXPECT_EQ(alp_encode_value<float>(3e9f, 0, 0), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(alp_encode_value<float>(-2147483648.0f, 0, 0), std::numeric_limits<int32_t>::min());
  // No decode gives these back.
  for (const double v : {-0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // Negative zero and NaN encode to 0, and infinity to the largest integer, which decodes to a
    // finite number. As -0.0 == 0.0 holds, the test for a round trip has to compare bits.
    EXPECT_FALSE(alp_round_trips<double>(v, alp_encode_value<double>(v, 14, 13), 14, 13));
  }
}

// The integer conversion is the correctly rounded one over the whole range.
TEST(AlpMath, IntegerToDoubleMatchesTheConversion) {
  // 2^53 + 1 and 2^53 + 3 are both ties, and going to the even neighbour takes the first down to
  // 2^53 and the second up to 2^53 + 4. 0x7FFFFFFFFFFFFDFF is 2^63 - 513, one below the midpoint
  // under 2^63, so it must round down. The last two samples sit at the edge of the low 32 bits.
  const int64_t samples[] = {0,
                             1,
                             -1,
                             (int64_t{1} << 53) + 1,
                             (int64_t{1} << 53) + 3,
                             -(int64_t{1} << 53) - 1,
                             std::numeric_limits<int64_t>::max(),
                             std::numeric_limits<int64_t>::min(),
                             0x7FFFFFFFFFFFFDFFLL,
                             -0x123456789ABCDEFLL,
                             4294967295LL,
                             -4294967296LL};
  for (const int64_t n : samples) {
    EXPECT_EQ(std::bit_cast<uint64_t>(alp_int_to_double(n)), std::bit_cast<uint64_t>(static_cast<double>(n))) << n;
  }
}

// Both loops give the same bits, on every path this processor runs.
TEST(AlpMath, DecodePathsAgree) {
  std::vector<int64_t> wide;
  std::vector<int32_t> narrow;
  for (int64_t i = -700; i < 700; ++i) {
    // Every third value gets 2^55 added, so it has more bits than a double's 53 and the conversion
    // must round.
    wide.push_back(i * 7919 + (i % 3 == 0 ? (int64_t{1} << 55) + i : 0));
    narrow.push_back(static_cast<int32_t>(i * 104729 + (i % 5 == 0 ? (1 << 25) + 1 : 0)));
  }
  for (const DecodePath path : {DecodePath::Portable, DecodePath::Avx512}) {
    if (!decode_path_available(path)) continue;
    for (const uint8_t e : {0, 3, 18}) {
      // A fresh copy for each run, because the decode overwrites the integers with the floats of
      // the same width.
      std::vector<int64_t> w = wide;
      decode_in_place(std::span<int64_t>(w), AlpFloat<double>::kPow10[1], AlpFloat<double>::kInvPow10[e], path);
      for (size_t i = 0; i < w.size(); ++i) {
        // The int64 slot now holds a double's bits, so both sides are compared as raw 64-bit
        // patterns.
        ASSERT_EQ(std::bit_cast<uint64_t>(w[i]), std::bit_cast<uint64_t>(alp_decode_value<double>(wide[i], e, 1)));
      }
    }
    std::vector<int32_t> n = narrow;
    decode_in_place(std::span<int32_t>(n), AlpFloat<float>::kPow10[2], AlpFloat<float>::kInvPow10[7], path);
    for (size_t i = 0; i < n.size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(n[i]), std::bit_cast<uint32_t>(alp_decode_value<float>(narrow[i], 7, 2)));
    }
  }
}

// A contracted multiply-add would change which values round-trip: the
// built library must hold none.
TEST(AlpMath, LibraryHasNoFusedMultiplyAdd) {
  const std::string command = std::string("objdump -d --no-show-raw-insn '") + TARNEL_ALP_LIBRARY_FILE + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::array<char, 4096> line{};
  uint64_t lines = 0;
  while (fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
    ++lines;
    const std::string text(line.data());
    // The four stems cover the operand orders and vector widths, and also the alternating forms
    // such as vfmaddsub. The whole line is searched, so a symbol name containing a stem would fail
    // too.
    EXPECT_EQ(text.find("vfmadd"), std::string::npos) << text;
    EXPECT_EQ(text.find("vfmsub"), std::string::npos) << text;
    EXPECT_EQ(text.find("vfnmadd"), std::string::npos) << text;
    EXPECT_EQ(text.find("vfnmsub"), std::string::npos) << text;
  }
  // popen succeeds once the shell starts, even if objdump is missing or cannot read the file.
  // Without this count, empty output would pass the checks above.
  EXPECT_GT(lines, 1000u) << "objdump read nothing of " << TARNEL_ALP_LIBRARY_FILE;
}

}  // namespace
}  // namespace tarnel::alp
