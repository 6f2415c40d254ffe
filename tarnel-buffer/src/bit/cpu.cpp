#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tarnel/buffer/bit_cpu.hpp"

namespace tarnel {
namespace {

CpuFeatures detect() {
  __builtin_cpu_init();
  CpuFeatures f;
  f.avx2 = __builtin_cpu_supports("avx2");
  f.avx512f = __builtin_cpu_supports("avx512f");
  f.avx512_vpopcntdq = __builtin_cpu_supports("avx512vpopcntdq");
  f.avx512_vbmi2 = __builtin_cpu_supports("avx512vbmi2");
  f.bmi2 = __builtin_cpu_supports("bmi2");
  f.avx512bw = __builtin_cpu_supports("avx512bw");
  f.avx512_vbmi = __builtin_cpu_supports("avx512vbmi");
  return f;
}

// Unknown names are ignored: the switches are a test aid, not configuration.
void disable(CpuFeatures& f, std::string_view name) {
  if (name == "avx2") f.avx2 = false;
  else if (name == "avx512f") f.avx512f = false;
  else if (name == "avx512vpopcntdq") f.avx512_vpopcntdq = false;
  else if (name == "avx512vbmi2") f.avx512_vbmi2 = false;
  else if (name == "bmi2") f.bmi2 = false;
  else if (name == "avx512bw") f.avx512bw = false;
  else if (name == "avx512vbmi") f.avx512_vbmi = false;
}

CpuFeatures apply_switches(CpuFeatures f) {
  for (std::string_view name : {"avx2", "avx512f", "avx512vpopcntdq", "avx512vbmi2", "bmi2", "avx512bw", "avx512vbmi"}) {
    if (cpu_feature_switched_off(name)) disable(f, name);
  }
  return f;
}

}  // namespace

bool cpu_feature_switched_off(std::string_view name) {
  if (const char* force = std::getenv("TARNEL_FORCE_PORTABLE"); force && std::strcmp(force, "1") == 0) return true;
  const char* list = std::getenv("TARNEL_CPU_DISABLE");
  if (list == nullptr) return false;
  std::string_view rest = list;
  while (true) {
    const size_t comma = rest.find(',');
    if (rest.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

const CpuFeatures& detected_cpu_features() {
  static const CpuFeatures features = detect();
  return features;
}

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = apply_switches(detected_cpu_features());
  return features;
}

std::vector<CpuFeatures> cpu_feature_subsets() {
  const CpuFeatures& have = detected_cpu_features();
  std::vector<CpuFeatures> out;
  for (unsigned bits = 0; bits < 32; ++bits) {
    const bool f512 = (bits & 2) != 0;
    const CpuFeatures pick{(bits & 1) != 0,  f512, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0,
                           f512 && have.avx512bw, f512 && have.avx512_vbmi};
    const CpuFeatures f = pick & have;
    if (f == pick) out.push_back(f);
  }
  return out;
}

}  // namespace tarnel
