// The choice among the kernel builds: made once per process from the
// processor's features after the test switches.
#include "fl_kernels_builds.hpp"

namespace tarnel::fastlanes {

bool fl_avx2_supported(const CpuFeatures& cpu) { return cpu.avx2; }
bool fl_avx512_supported(const CpuFeatures& cpu) { return cpu.avx512f && cpu.avx512bw; }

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
