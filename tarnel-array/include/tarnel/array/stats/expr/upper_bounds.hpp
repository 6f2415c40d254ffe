#pragma once
// Joining two pieces of knowledge about one statistic whose inexact values
// are upper bounds (Max, NullCount, UncompressedSizeInBytes, NaNCount): the
// most precise value both allow, or the finding that they contradict.

#include <optional>

#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {

struct BoundsIntersection {
  enum class Kind : uint8_t {
    Exact,     // the true value is known
    Inexact,   // the smaller of two upper bounds
    Disjoint,  // both cannot hold: "{} bounds ({}, {}) do not overlap"
    Absent,    // nothing can be kept
  };
  Kind kind = Kind::Absent;
  // A copy of one input for Exact and Inexact.
  std::optional<Scalar> value;
};

// None stands for an absent statistic. Values of different types (ignoring
// nullability) contradict when either is exact; two such bounds give Absent.
BoundsIntersection intersect_upper_bounds(const std::optional<StatValue>& a, const std::optional<StatValue>& b);

}  // namespace tarnel
