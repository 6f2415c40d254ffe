/*
 * Converts arrays between half floats and f32, one lane at a time in software or eight lanes at a
 * time with the F16C instructions. The plain entry points use a pair of kernels chosen once, on
 * first use, from the CPU's features and the `f16c` switch. The `_with` entry points run whichever
 * path the caller names and do not check that the CPU has the instructions, so ask
 * `f16_hardware_detected` before passing `Hardware`.
 */
#include "tarnel/compute/lane_kernels/f16_lanes.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <cstdint>
#include <string_view>

#include "tarnel/buffer/bit_cpu.hpp"

namespace tarnel::lane_kernels {
namespace {

void widen_software(const f16* in, float* out, size_t n) {
  for (size_t k = 0; k < n; ++k) out[k] = widen_f16_lane(in[k]);
}

void narrow_software(const float* in, f16* out, size_t n) {
  for (size_t k = 0; k < n; ++k) out[k] = f16::from_f32(in[k]);
}

__attribute__((target("avx,f16c"))) void widen_hardware(const f16* in, float* out, size_t n) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    _mm256_storeu_ps(out + k, _mm256_cvtph_ps(halves));
  }
  // The last n % 8 lanes go singly, so nothing past `n` is touched: n = 19 takes two vectors, then
  // three lanes.
  for (; k < n; ++k) out[k] = _cvtsh_ss(in[k].to_bits());
}

__attribute__((target("avx,f16c"))) void narrow_hardware(const float* in, f16* out, size_t n) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    // The rounding mode is part of the instruction, so the thread's current rounding mode has no
    // effect; ties go to even.
    const __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(in + k), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), halves);
  }
  for (; k < n; ++k) out[k] = f16::from_bits(_cvtss_sh(in[k], _MM_FROUND_TO_NEAREST_INT));
}

struct F16Kernels {
  void (*widen)(const f16*, float*, size_t);
  void (*narrow)(const float*, f16*, size_t);
};

F16Kernels kernels_for(F16Path path) {
  if (path == F16Path::Hardware) return {widen_hardware, narrow_hardware};
  return {widen_software, narrow_software};
}

const F16Kernels& active() {
  static const F16Kernels kernels = kernels_for(f16_path());
  return kernels;
}

}  // namespace

bool f16_hardware_detected() {
  static const bool detected = [] {
    __builtin_cpu_init();
#if defined(__clang__) && __clang_major__ < 16
    // clang before 16 does not know "f16c" as a feature name; ask cpuid.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
    // The F16C bit does not tell whether the system saves the ymm registers; the `avx` test covers
    // that.
    return __builtin_cpu_supports("avx") && f16c;
#else
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
#endif
  }();
  return detected;
}

F16Path f16_path() {
  static const F16Path path = f16_hardware_detected() && !cpu_feature_switched_off("f16c") ? F16Path::Hardware : F16Path::Software;
  return path;
}

void widen_f16(const f16* in, float* out, size_t n) { active().widen(in, out, n); }
void narrow_to_f16(const float* in, f16* out, size_t n) { active().narrow(in, out, n); }

void widen_f16_with(F16Path path, const f16* in, float* out, size_t n) { kernels_for(path).widen(in, out, n); }
void narrow_to_f16_with(F16Path path, const float* in, f16* out, size_t n) { kernels_for(path).narrow(in, out, n); }

}  // namespace tarnel::lane_kernels
