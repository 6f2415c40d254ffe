// The trainer's picks depend on these remainders: one off and every trained
// table changes, so they must equal the division's for every word.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/fsst_remainder.hpp"

namespace tarnel::fsst {
namespace {

TEST(FsstRemainder, EqualsTheDivisionsRemainder) {
  std::vector<uint64_t> divisors = {1, 2, 3, 5, 7, 10, 22, 1000, 16384, 16385, 65535, 100000, 1000003,
                                    (uint64_t{1} << 32) - 1, uint64_t{1} << 32, (uint64_t{1} << 32) + 1,
                                    uint64_t{1} << 63, (uint64_t{1} << 63) + 1, ~uint64_t{0} - 1, ~uint64_t{0}};
  for (unsigned s = 1; s < 64; s += 7) divisors.push_back((uint64_t{1} << s) - 1);
  uint64_t state = 42;
  for (const uint64_t n : divisors) {
    const Remainder remainder(n);
    std::vector<uint64_t> words = {0, 1, n - 1, n, n + 1, 2 * n - 1, 2 * n, ~uint64_t{0}, ~uint64_t{0} - 1,
                                   uint64_t{1} << 63, (uint64_t{1} << 63) - 1};
    for (int i = 0; i < 1000; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      words.push_back(state ^ (state >> 29));
    }
    for (const uint64_t x : words) ASSERT_EQ(remainder.of(x), x % n) << x << " % " << n;
  }
}

}  // namespace
}  // namespace tarnel::fsst
