// The choice among the kernel builds: made once per process from the
// processor's features after the test switches. A build is chosen only where
// the processor has every instruction set it is compiled for, read from the
// same list as its compiler flags.
#include <string_view>

#include "fl_kernels_builds.hpp"

namespace tarnel::fastlanes {

namespace {

struct KernelBuild {
  std::string_view name;
  std::string_view features;
};

constexpr KernelBuild kBuilds[] = {
#define TN_FL_KERNEL_BUILD(name, features) {#name, features},
#include "fl_kernels_targets.def"
#undef TN_FL_KERNEL_BUILD
};

constexpr std::string_view features_of(std::string_view build) {
  for (const KernelBuild& b : kBuilds) {
    if (b.name == build) return b.features;
  }
  return {};
}

static_assert(!features_of("avx2").empty() && !features_of("avx512").empty(),
              "fl_kernels_targets.def lists every vector build");

}  // namespace

std::string_view fl_avx2_features() { return features_of("avx2"); }
std::string_view fl_avx512_features() { return features_of("avx512"); }

bool fl_avx2_supported(const CpuFeatures& cpu) { return cpu_has_all(cpu, fl_avx2_features()); }
bool fl_avx512_supported(const CpuFeatures& cpu) { return cpu_has_all(cpu, fl_avx512_features()); }

const FlKernels& fl_kernels_portable() { return portable::kernels(); }
const FlKernels& fl_kernels_avx2() { return avx2::kernels(); }
const FlKernels& fl_kernels_avx512() { return avx512::kernels(); }

const FlKernels& fl_kernels_for(const CpuFeatures& cpu) {
  if (fl_avx512_supported(cpu)) return avx512::kernels();
  if (fl_avx2_supported(cpu)) return avx2::kernels();
  return portable::kernels();
}

const FlKernels& fl_kernels() {
  static const FlKernels& chosen = fl_kernels_for(cpu_features());
  return chosen;
}

}  // namespace tarnel::fastlanes
