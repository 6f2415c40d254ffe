#pragma once
// Where reading rows from their blocks stops paying against decoding every
// block: a take of more than one row in eight decodes the array; a filter
// reads its rows from the blocks only up to a share of kept rows that grows
// with the value width (wider values make decoding dearer).

#include <cstdint>

#include <tarnel/array/dtype/ptype.hpp>

namespace tarnel::fastlanes::thresholds {

inline constexpr uint64_t kDenseTakeFactor = 8;

// indices * 8 > rows, without overflow.
inline bool take_decodes_whole(uint64_t indices, uint64_t rows) { return indices > rows / kDenseTakeFactor; }

inline double filter_density_threshold(PType ptype) {
  switch (ptype_byte_width(ptype)) {
    case 1:
    case 2: return 0.03;
    case 4: return 0.075;
    default: return 0.09;
  }
}

}  // namespace tarnel::fastlanes::thresholds
