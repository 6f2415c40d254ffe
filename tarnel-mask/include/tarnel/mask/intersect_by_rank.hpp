#pragma once
// The strategies of `Mask::intersect_by_rank` for two masks in the Values form,
// exposed so that tests and benchmarks can run each one. S is the outer mask
// (length n, true count t), M the mask over S's selected rows (length t, true
// count m).

#include <cstdint>

#include <tarnel/buffer/bit_cpu.hpp>

#include "tarnel/mask/mask.hpp"

namespace tarnel::rank_intersection {

enum class Strategy : uint8_t {
  // Result position k is S's position at M's k-th position: O(m).
  Gather,
  // Walks S's words once, placing each of M's ranks by selecting in a word.
  SelectByRank,
  // One deposit per word of S, taking M's bits from its computed positions.
  DepositFromIndices,
  // One deposit per word of S, reading M's bits as a stream.
  DepositFromBits,
};

// The strategy that `Mask::intersect_by_rank` picks, from the densities and
// from which position lists already exist. Computes nothing.
Strategy choose(const MaskValues& s, const MaskValues& m);

// Runs one strategy with the given processor features (BMI2 or the portable
// deposit and select). Computes the position lists the strategy needs. Stops
// unless m.len() == s.true_count().
Mask run(Strategy strategy, const MaskValues& s, const MaskValues& m, const CpuFeatures& cpu);

}  // namespace tarnel::rank_intersection
