#pragma once
// The seeds a seeded random test runs: seed 1 alone unless asked otherwise
// (CI runs that one). TARNEL_RANDOM_SEED=<n> starts at seed n and
// TARNEL_RANDOM_SEEDS=<count> runs that many, to repeat a failure or to
// search for one.

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tarnel::test {

inline uint64_t seed_setting(const char* name, uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? otherwise : std::strtoull(text, nullptr, 10);
}

inline std::vector<uint64_t> random_seeds() {
  const uint64_t first = seed_setting("TARNEL_RANDOM_SEED", 1);
  const uint64_t count = seed_setting("TARNEL_RANDOM_SEEDS", 1);
  std::vector<uint64_t> out;
  for (uint64_t s = first; s < first + count; ++s) out.push_back(s);
  return out;
}

}  // namespace tarnel::test
