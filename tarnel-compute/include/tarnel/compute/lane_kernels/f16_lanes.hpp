#pragma once
// Runs of half floats to and from f32: exact widening, and narrowing to
// nearest, ties to even. A NaN stays a NaN, made quiet, with its sign and the
// upper bits of its payload, in both directions: that is what the
// processor's instructions do, so the software path does it as well. With the processor's half-precision conversion instructions when
// it has them, else in software; both give the same bits.
//
// The processor is asked once per process. Test-only switches, read then:
// TARNEL_FORCE_PORTABLE=1, or "f16c" in TARNEL_CPU_DISABLE, keep software.

#include <bit>
#include <cstddef>
#include <cstdint>

#include <tarnel/utils/f16.hpp>

namespace tarnel::lane_kernels {

// One half widened as the run kernels widen it (a signalling NaN made quiet).
inline float widen_f16_lane(f16 h) noexcept {
  const float wide = h.to_f32();
  const uint32_t quiet = h.is_nan() ? 0x0040'0000u : 0u;
  return std::bit_cast<float>(std::bit_cast<uint32_t>(wide) | quiet);
}

enum class F16Path : unsigned char { Software, Hardware };

// The path in force for this process.
F16Path f16_path();
// Whether this processor could take the hardware path (ignoring the switches).
bool f16_hardware_detected();

void widen_f16(const f16* in, float* out, size_t n);
void narrow_to_f16(const float* in, f16* out, size_t n);

// Explicit paths (tests and benchmarks); Hardware requires f16_hardware_detected().
void widen_f16_with(F16Path path, const f16* in, float* out, size_t n);
void narrow_to_f16_with(F16Path path, const float* in, f16* out, size_t n);

}  // namespace tarnel::lane_kernels
