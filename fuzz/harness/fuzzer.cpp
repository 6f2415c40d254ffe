// The libFuzzer entry of one target, chosen by TARNEL_FUZZ_TARGET at build
// time (one harness binary per target).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "tarnel/fuzz/targets.hpp"

namespace {

const tarnel::fuzz::Target& chosen() {
  static const tarnel::fuzz::Target* target = [] {
    for (const tarnel::fuzz::Target& t : tarnel::fuzz::targets()) {
      if (t.name == std::string_view(TARNEL_FUZZ_TARGET)) return &t;
    }
    std::abort();
  }();
  return *target;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The session and its runtime are built once, before the first input.
  (void)tarnel::fuzz::fuzz_session();
  (void)chosen();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)chosen().run(std::span<const uint8_t>(data, size));
  return 0;
}
