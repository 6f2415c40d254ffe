#pragma once
// Block kernels over the FastLanes layout (fl_layout.hpp), one table per
// unsigned type. Each entry handles one whole block of 1024 values; callers
// pick the table once and call it per block, so the processor path is chosen
// once per process and the width once per block.
//
// Three builds of the same templates exist: portable, AVX2 and AVX-512,
// each in its own translation unit and namespace so the linker never merges
// one build's instances into another's; each vector build needs every
// instruction set it is compiled for (src/kernels/fl_kernels_targets.def). `fl_kernels()` is the
// best build the processor offers after the test switches
// (TARNEL_FORCE_PORTABLE, TARNEL_CPU_DISABLE); `fl_kernels_for` serves the
// tests that walk every path in one process.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tarnel/buffer/bit_cpu.hpp>

#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes {

template <class T>
struct FlTypedKernels {
  // 1024 values -> width * LANES words; bits above `width` of each value are dropped.
  void (*pack)(unsigned width, const T* in, T* out);
  // width * LANES words -> 1024 values in position order; width 0 writes zeros.
  void (*unpack)(unsigned width, const T* in, T* out);
  // As unpack into an `out` aligned to 64 bytes, its stores bypassing the
  // caches: for outputs far larger than them, whose lines are then written
  // without being read first.
  void (*unpack_streamed)(unsigned width, const T* in, T* out);
  // As unpack, adding `reference` (wrapping) to every value.
  void (*unpack_for)(unsigned width, const T* in, T reference, T* out);
  // unpack_for with the stores of unpack_streamed.
  void (*unpack_for_streamed)(unsigned width, const T* in, T reference, T* out);
  // 1024 deltas in transposed order and LANES bases -> 1024 values in transposed order.
  void (*undelta)(const T* deltas, const T* bases, T* out);
  // 1024 values in transposed order -> position order (element t to fl_transpose(t)).
  void (*untranspose)(const T* in, T* out);
  // Bit p of the 16 words is whether (value p - low) <= span, in wrapping
  // unsigned arithmetic, for the 1024 values of a block packed at `width`
  // (p a block position); every bit is written and the values are never
  // stored. Any comparison with a constant, or range between two, is one
  // such test, perhaps negated.
  void (*unpack_in_range)(unsigned width, const T* packed, T low, T span, uint64_t* words);
  // As unpack_in_range, each packed value read as the zig-zag image of a
  // signed value (0, 1, 2, 3 as 0, -1, 1, -2), whose bits as T are tested.
  void (*unpack_zigzag_in_range)(unsigned width, const T* packed, T low, T span, uint64_t* words);
};

struct FlKernels {
  std::string_view name;  // "portable", "avx2", "avx512"
  FlTypedKernels<uint8_t> u8;
  FlTypedKernels<uint16_t> u16;
  FlTypedKernels<uint32_t> u32;
  FlTypedKernels<uint64_t> u64;

  template <class T>
  const FlTypedKernels<T>& of() const {
    if constexpr (sizeof(T) == 1) return u8;
    else if constexpr (sizeof(T) == 2) return u16;
    else if constexpr (sizeof(T) == 4) return u32;
    else return u64;
  }
};

// The build for this process, chosen on first use.
const FlKernels& fl_kernels();
// The best build the given features can run.
const FlKernels& fl_kernels_for(const CpuFeatures& cpu);

// Each build by name, for tests and benchmarks.
const FlKernels& fl_kernels_portable();
const FlKernels& fl_kernels_avx2();
const FlKernels& fl_kernels_avx512();
// Whether this processor can run the build: it has every instruction set
// the build is compiled for.
bool fl_avx2_supported(const CpuFeatures& cpu);
bool fl_avx512_supported(const CpuFeatures& cpu);
// Those instruction sets, as the compiler names them, separated by spaces.
std::string_view fl_avx2_features();
std::string_view fl_avx512_features();

}  // namespace tarnel::fastlanes
