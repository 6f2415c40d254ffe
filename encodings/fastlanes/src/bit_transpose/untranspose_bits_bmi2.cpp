// The BMI2 block kernel: each input byte of a group is deposited straight
// into the bits it occupies in the transposed matrix.
#include <immintrin.h>

#include <cstring>

#include "tarnel/fastlanes/bit_transpose.hpp"
#include "untranspose_groups.hpp"
#include "untranspose_targets.hpp"

namespace tarnel::fastlanes {

__attribute__((target(TN_UNTRANSPOSE_BMI2_TARGET))) void untranspose_bits_bmi2(const uint8_t* in, uint8_t* out) {
  for (unsigned g = 0; g < 16; ++g) {
    uint64_t w = 0;
    for (unsigned j = 0; j < 8; ++j) w |= _pdep_u64(in[bit_transpose::input_byte(g, j)], 0x0101010101010101ULL << j);
    uint8_t row[8];
    std::memcpy(row, &w, 8);
    for (unsigned k = 0; k < 8; ++k) out[bit_transpose::output_byte(g, k)] = row[k];
  }
}

}  // namespace tarnel::fastlanes
