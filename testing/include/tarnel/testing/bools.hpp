#pragma once
// Naive references over plain booleans, for checking bit-level kernels.

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace tarnel::test {

// `len` booleans, each true with probability `density`.
inline std::vector<bool> random_bools(std::mt19937_64& rng, uint64_t len, double density) {
  std::bernoulli_distribution coin(density);
  std::vector<bool> out(len);
  for (uint64_t i = 0; i < len; ++i) out[i] = coin(rng);
  return out;
}

// The runs of true values as [start, end) ranges.
inline std::vector<std::pair<uint64_t, uint64_t>> naive_runs(const std::vector<bool>& bits) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (uint64_t i = 0; i < bits.size();) {
    if (!bits[i]) {
      ++i;
      continue;
    }
    uint64_t j = i;
    while (j < bits.size() && bits[j]) ++j;
    out.emplace_back(i, j);
    i = j;
  }
  return out;
}

}  // namespace tarnel::test
