#pragma once
// The remainders of the trainer's random picks, computed as the division would.
#include <bit>
#include <cstdint>

namespace tarnel::fsst {

// x % n for one n and many x with a multiply in place of a division (the
// division was most of a pick of a short value): the quotient from a rounded
// reciprocal, exact for every 64-bit x, as compilers do for constant divisors.
class Remainder {
 public:
  explicit Remainder(uint64_t n) : n_(n) {
    const unsigned log = n == 1 ? 0 : 64 - static_cast<unsigned>(std::countl_zero(n - 1));  // ceil(log2 n)
    const unsigned __int128 one = 1;
    magic_ = static_cast<uint64_t>((((one << log) - n) << 64) / n + 1);
    shift1_ = log == 0 ? 0 : 1;
    shift2_ = log == 0 ? 0 : log - 1;
  }
  uint64_t of(uint64_t x) const {
    const auto t = static_cast<uint64_t>((static_cast<unsigned __int128>(magic_) * x) >> 64);
    const uint64_t q = (t + ((x - t) >> shift1_)) >> shift2_;
    return x - q * n_;
  }

 private:
  uint64_t n_;
  uint64_t magic_;
  unsigned shift1_;
  unsigned shift2_;
};

}  // namespace tarnel::fsst
