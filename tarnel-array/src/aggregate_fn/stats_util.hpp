#pragma once
// Reading and writing the exact statistics that the entry points cache.

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel::aggregate_fn_detail {

// The statistic's value when it is cached as exact; inexact values never answer.
inline std::optional<Scalar> exact_stat(const ArrayRef& array, Stat stat) {
  std::optional<StatValue> cached = array.statistics().get(stat);
  if (!cached || !cached->is_exact()) return std::nullopt;
  return std::move(cached->value);
}

// An exact statistic read as a count. Statistics come from files too, so a
// value that is not a count is an error, not a stop.
inline TarnelResult<std::optional<uint64_t>> exact_stat_u64(const ArrayRef& array, Stat stat) {
  std::optional<Scalar> value = exact_stat(array, stat);
  if (!value) return std::optional<uint64_t>();
  TarnelResult<uint64_t> count = value->try_into_u64();
  if (!count.ok()) return TarnelError::other(fmt::format("Failed to get stat {} as u64", stat_name(stat)));
  return std::optional<uint64_t>(*count);
}

// `validity` as a mask of `len` rows. A validity array of another length only
// comes from a corrupt input, so it is an error here, not a stop.
inline TarnelResult<Mask> checked_mask(const Validity& validity, uint64_t len, ExecutionCtx& ctx) {
  if (validity.is_array() && validity.array().len() != len) {
    return TarnelError::other(fmt::format("Validity::Array length must equal to_logical's argument: {}, {}.",
                                          validity.array().len(), len));
  }
  return validity.to_logical(len, ctx);
}

// The array's validity as a mask of its length.
inline TarnelResult<Mask> validity_mask(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  return checked_mask(validity, array.len(), ctx);
}

inline void store_exact(const ArrayRef& array, Stat stat, Scalar value) {
  array.statistics().set(stat, StatValue{std::move(value), Precision::Exact});
}

}  // namespace tarnel::aggregate_fn_detail
