#pragma once
// Processor features that choose the counting, selection and bit-deposit
// routines. The processor is asked once per process (`__builtin_cpu_supports`,
// which also checks that the OS saves the vector registers); every later query
// is one load.
//
// Test-only switches, read once, before the first query:
//   TARNEL_FORCE_PORTABLE=1         every feature reads as absent.
//   TARNEL_CPU_DISABLE=<list>       the listed features read as absent; a comma-separated
//                                   list of avx2, avx512f, avx512vpopcntdq, avx512vbmi2, bmi2,
//                                   avx512bw, avx512vbmi, avx512vl.
// Tests that cover every path in one process pass an explicit `CpuFeatures`
// to the `*_with` forms of the kernels instead.

#include <string_view>
#include <vector>

namespace tarnel {

struct CpuFeatures {
  bool avx2 = false;
  bool avx512f = false;
  bool avx512_vpopcntdq = false;
  bool avx512_vbmi2 = false;
  bool bmi2 = false;
  // Byte and word lanes, and byte permutes, of the 512-bit registers (the
  // FastLanes kernels). In `cpu_feature_subsets` they go with avx512f.
  bool avx512bw = false;
  bool avx512_vbmi = false;
  // The 512-bit instructions on 128- and 256-bit registers (the FastLanes
  // kernels' compiler may emit them); goes with avx512f like avx512bw.
  bool avx512vl = false;

  // Vector population count of 64-bit lanes.
  bool avx512_popcount() const { return avx512f && avx512_vpopcntdq; }
  // The vector form of selection inside a 512-bit chunk.
  bool avx512_select() const { return avx512_popcount() && avx512_vbmi2; }

  // Only the features present in both.
  CpuFeatures operator&(const CpuFeatures& other) const {
    return {avx2 && other.avx2,
            avx512f && other.avx512f,
            avx512_vpopcntdq && other.avx512_vpopcntdq,
            avx512_vbmi2 && other.avx512_vbmi2,
            bmi2 && other.bmi2,
            avx512bw && other.avx512bw,
            avx512_vbmi && other.avx512_vbmi,
            avx512vl && other.avx512vl};
  }
  bool operator==(const CpuFeatures&) const = default;
};

// The features in force for this process: the processor's, minus those the
// test switches turn off.
const CpuFeatures& cpu_features();

// Whether the test switches turn the feature `name` off: TARNEL_FORCE_PORTABLE
// is "1", or TARNEL_CPU_DISABLE lists `name`. Every kernel family that picks a
// path by processor feature reads the switches through this one function.
bool cpu_feature_switched_off(std::string_view name);

// Whether `cpu` has the feature named `name` as the compiler names it (its
// -m<name> flag, its target("<name>") attribute); a name this list does not
// know reads as absent, so a path built for it is never chosen.
bool cpu_has(const CpuFeatures& cpu, std::string_view name);
// Whether `cpu` has every feature of `names`, separated by spaces or commas
// (the form of a target attribute): a path compiled for exactly these
// features checks with the same list.
bool cpu_has_all(const CpuFeatures& cpu, std::string_view names);

// What the processor offers, ignoring the switches.
const CpuFeatures& detected_cpu_features();

// Every combination of the processor's features (the empty one first), so a
// test can run each kernel path that this machine can execute.
std::vector<CpuFeatures> cpu_feature_subsets();

}  // namespace tarnel
