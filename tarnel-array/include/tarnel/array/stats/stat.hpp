#pragma once
// The statistic kinds an array can carry and the precision of a value, apart
// from the statistics set so that code naming a statistic needs no scalars.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarnel/array/dtype/dtype.hpp"

namespace tarnel {

enum class Stat : uint8_t {
  IsConstant = 0,
  IsSorted = 1,
  IsStrictSorted = 2,
  Max = 3,
  Min = 4,
  Sum = 5,
  NullCount = 6,
  UncompressedSizeInBytes = 7,
  NaNCount = 8,
};
inline constexpr size_t kStatCount = 9;

// The statistic kinds of a bit set (bit i is bit i % 8 of byte i / 8), in
// code order. A set bit without a kind (9 and above) is skipped with a
// warning "invalid stat encountered: {i}".
std::vector<Stat> stats_from_bitset(std::span<const uint8_t> bytes);
inline constexpr Stat kAllStats[kStatCount] = {Stat::IsConstant, Stat::IsSorted, Stat::IsStrictSorted,
                                               Stat::Max,        Stat::Min,      Stat::Sum,
                                               Stat::NullCount,  Stat::UncompressedSizeInBytes, Stat::NaNCount};

// "is_constant", "is_sorted", ..., "nan_count": what messages print.
std::string_view stat_name(Stat stat);
// "IsConstant", "IsSorted", ..., "NaNCount".
std::string_view stat_debug_name(Stat stat);
// The type of the statistic's value for an array of type `dtype`; none when
// the statistic does not exist for it (Min of Null, Sum of Utf8, NaNCount of
// an integer, UncompressedSizeInBytes of anything holding a Variant).
std::optional<DType> stat_dtype(Stat stat, const DType& dtype);

enum class Precision : uint8_t { Exact = 0, Inexact = 1, Absent = 2 };

}  // namespace tarnel
