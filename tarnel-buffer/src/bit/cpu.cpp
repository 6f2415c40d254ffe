/*
 * Detects the CPU features that the bit routines choose by, and lets environment variables switch
 * them off. The feature table drives detection, lookup by name and switching, so an entry added
 * there reaches all three. Detected and switched features are cached separately, each on first
 * use.
 */
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tarnel/buffer/bit_cpu.hpp"

namespace tarnel {
namespace {

// Every feature once: its compiler name and its field.
#define TN_CPU_FEATURES(X)                \
  X("avx2", avx2)                         \
  X("avx512f", avx512f)                   \
  X("avx512vpopcntdq", avx512_vpopcntdq)  \
  X("avx512vbmi2", avx512_vbmi2)          \
  X("bmi2", bmi2)                         \
  X("avx512bw", avx512bw)                 \
  X("avx512vbmi", avx512_vbmi)            \
  X("avx512vl", avx512vl)

CpuFeatures detect() {
  // Fills the data the queries below read, in case this runs before the runtime's own constructor
  // has done so.
  __builtin_cpu_init();
  CpuFeatures f;
// The builtin accepts only a string literal, hence a macro and not a loop over names.
#define TN_DETECT(name, field) f.field = __builtin_cpu_supports(name);
  TN_CPU_FEATURES(TN_DETECT)
#undef TN_DETECT
  return f;
}

const bool* field_named(const CpuFeatures& f, std::string_view name) {
#define TN_FIELD(feature, field) \
  if (name == (feature)) return &f.field;
  TN_CPU_FEATURES(TN_FIELD)
#undef TN_FIELD
  return nullptr;
}

// Unknown names are ignored: the switches are a test aid, not configuration.
CpuFeatures apply_switches(CpuFeatures f) {
#define TN_SWITCH(name, field) \
  if (cpu_feature_switched_off(name)) f.field = false;
  TN_CPU_FEATURES(TN_SWITCH)
#undef TN_SWITCH
  return f;
}

}  // namespace

bool cpu_has(const CpuFeatures& cpu, std::string_view name) {
  const bool* field = field_named(cpu, name);
  return field != nullptr && *field;
}

// Empty pieces are skipped, so "avx2, bmi2" works and an empty list gives true. An unknown name
// gives false.
bool cpu_has_all(const CpuFeatures& cpu, std::string_view names) {
  while (!names.empty()) {
    const size_t end = names.find_first_of(" ,");
    const std::string_view name = names.substr(0, end);
    if (!name.empty() && !cpu_has(cpu, name)) return false;
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return true;
}

bool cpu_feature_switched_off(std::string_view name) {
  if (const char* force = std::getenv("TARNEL_FORCE_PORTABLE"); force && std::strcmp(force, "1") == 0) return true;
  const char* list = std::getenv("TARNEL_CPU_DISABLE");
  if (list == nullptr) return false;
  std::string_view rest = list;
  while (true) {
    const size_t comma = rest.find(',');
    // Entries must match whole, spaces included: "avx512" does not switch off avx512f.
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
  // The environment is read once; later changes to it have no effect.
  static const CpuFeatures features = apply_switches(detected_cpu_features());
  return features;
}

std::vector<CpuFeatures> cpu_feature_subsets() {
  const CpuFeatures& have = detected_cpu_features();
  std::vector<CpuFeatures> out;
  // Five features vary freely, giving 32 picks; the other three follow the machine whenever
  // avx512f is picked.
  for (unsigned bits = 0; bits < 32; ++bits) {
    const bool f512 = (bits & 2) != 0;
    const CpuFeatures pick{(bits & 1) != 0,        f512, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0,
                           f512 && have.avx512bw, f512 && have.avx512_vbmi, f512 && have.avx512vl};
    const CpuFeatures f = pick & have;
    // Keeps only picks the machine fully supports, which also prevents duplicates.
    if (f == pick) out.push_back(f);
  }
  return out;
}

}  // namespace tarnel
