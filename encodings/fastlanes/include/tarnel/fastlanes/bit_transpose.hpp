#pragma once
// Validity bits stored in FastLanes transposed order (delta arrays keep the
// validity of block position q at bit fl_transpose(q) of its block) put
// back into row order: output bit O of each 1024-bit block is input bit
// fl_transpose(O). Three block kernels give the same bits: AVX-512 VBMI
// byte permutes, BMI2 bit deposits, and shifts and masks.

#include <cstdint>

#include <tarnel/array/validity/validity.hpp>
#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/buffer/bit_cpu.hpp>

namespace tarnel::fastlanes {

// One 128-byte block from `in` to `out` (distinct memory).
void untranspose_bits_portable(const uint8_t* in, uint8_t* out);
void untranspose_bits_bmi2(const uint8_t* in, uint8_t* out);
void untranspose_bits_vbmi(const uint8_t* in, uint8_t* out);

using UntransposeBitsFn = void (*)(const uint8_t* in, uint8_t* out);
// The fastest kernel `cpu` can run.
UntransposeBitsFn untranspose_bits_for(const CpuFeatures& cpu);

// The bits in row order, with offset 0 and the same length. The length must
// be a whole number of 1024-bit blocks ("Transpose BitBuffer byte length
// must be a multiple of 128"); the input's bit offset is honoured.
TarnelResult<BitBuffer> untranspose_bit_buffer(const BitBuffer& bits);
// NonNullable, AllValid and AllInvalid unchanged; a validity array executed
// and its bits put in row order.
TarnelResult<Validity> untranspose_validity(const Validity& validity, ExecutionCtx& ctx);

}  // namespace tarnel::fastlanes
