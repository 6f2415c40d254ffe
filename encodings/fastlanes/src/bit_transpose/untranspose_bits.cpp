// The portable block kernel, the kernel choice and the walk over a bit
// buffer's blocks.
#include "tarnel/fastlanes/bit_transpose.hpp"

#include <cstring>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "untranspose_groups.hpp"
#include "untranspose_targets.hpp"

namespace tarnel::fastlanes {

// Portable fallback: gathers each group's eight bytes, transposes them as a bit matrix and
// scatters the rows. For g = 1 it reads bytes 1, 9, ..., 57 and writes bytes 8, 24, ..., 120, so
// input bit 8 lands at output bit 64.
void untranspose_bits_portable(const uint8_t* in, uint8_t* out) {
  for (unsigned g = 0; g < 16; ++g) {
    uint64_t w;
    uint8_t row[8];
    for (unsigned j = 0; j < 8; ++j) row[j] = in[bit_transpose::input_byte(g, j)];
    std::memcpy(&w, row, 8);
    w = bit_transpose::transpose8x8(w);
    std::memcpy(row, &w, 8);
    for (unsigned k = 0; k < 8; ++k) out[bit_transpose::output_byte(g, k)] = row[k];
  }
}

// Features are tested before a kernel is picked, because running one on a processor without its
// instructions would fault.
UntransposeBitsFn untranspose_bits_for(const CpuFeatures& cpu) {
  if (cpu_has_all(cpu, TN_UNTRANSPOSE_VBMI_TARGET)) return &untranspose_bits_vbmi;
  if (cpu_has_all(cpu, TN_UNTRANSPOSE_BMI2_TARGET)) return &untranspose_bits_bmi2;
  return &untranspose_bits_portable;
}

TarnelResult<BitBuffer> untranspose_bit_buffer(const BitBuffer& bits) {
  const uint64_t len = bits.len();
  // 1024 bits are 128 bytes, the kernels' fixed block; a length of zero passes and yields an empty
  // buffer.
  if (len % 1024 != 0) return TarnelError::other("Transpose BitBuffer byte length must be a multiple of 128");
  static const UntransposeBitsFn kernel = untranspose_bits_for(cpu_features());
  // Blocks start at the buffer's first logical bit; an offset inside a byte
  // is shifted out first.
  BitBuffer source = bits;
  // Kernels read whole bytes, so offset 13 needs this copy, while offset 16 merely skips two bytes
  // below.
  if (bits.offset() % 8 != 0) {
    BitBufferMut shifted = BitBufferMut::with_capacity(len);
    shifted.append_buffer(bits);
    source = std::move(shifted).freeze();
  }
  const uint8_t* in = source.buffer().data() + source.offset() / 8;
  BufferMut<uint8_t> out = BufferMut<uint8_t>::with_capacity_aligned(len / 8, Alignment(64));
  uint8_t* dst = out.spare_capacity().data();
  for (uint64_t b = 0; b < len / 1024; ++b) kernel(in + b * 128, dst + b * 128);
  // The kernels wrote through a raw pointer into spare capacity, so the length is set only
  // afterwards.
  out.set_len(len / 8);
  return BitBuffer(std::move(out).freeze(), len);
}

TarnelResult<Validity> untranspose_validity(const Validity& validity, ExecutionCtx& ctx) {
  // Validity without an array is the same for every row, so reordering cannot change it.
  if (!validity.is_array()) return validity;
  TN_ASSIGN_OR_RETURN(BoolArray bools, to_bool(validity.array(), ctx));
  TN_ASSIGN_OR_RETURN(BitBuffer permuted, untranspose_bit_buffer(bools.bit_buffer()));
  return Validity::from_array(BoolArray::from_bit_buffer(std::move(permuted)).into_array());
}

}  // namespace tarnel::fastlanes
