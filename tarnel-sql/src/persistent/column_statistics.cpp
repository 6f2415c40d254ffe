#include "persistent/column_statistics.hpp"

#include <duckdb/storage/statistics/numeric_stats.hpp>
#include <duckdb/storage/statistics/string_stats.hpp>

#include <cmath>
#include <type_traits>

#include <tarnel/array/scalar/decimal_value.hpp>
#include <tarnel/array/scalar/scalar_value.hpp>

#include "convert/exact_types.hpp"
#include "convert/float_comparison.hpp"

namespace tarnel::sql {
namespace {

duckdb::hugeint_t to_hugeint(__int128 value) {
  duckdb::hugeint_t wide;
  wide.lower = static_cast<uint64_t>(static_cast<unsigned __int128>(value));
  wide.upper = static_cast<int64_t>(value >> 64);
  return wide;
}

// The statistic's value: exact, or inexact, which for a minimum is a lower
// bound and for a maximum an upper one (truncated strings, the values a
// dictionary may use), either of which DuckDB may prune on.
std::optional<ScalarValue> bound_value(const StatsSet& stats, Stat stat, const DType& stats_dtype) {
  TarnelResult<std::optional<StatValue>> entry = stats.get_scalar(stat, stats_dtype);
  if (!entry.ok() || !*entry) return std::nullopt;
  return (*entry)->value.value();
}

// The statistic's bound as a DuckDB value of `type`.
std::optional<duckdb::Value> numeric_bound(const StatsSet& stats, Stat stat, const DType& stats_dtype,
                                           const duckdb::LogicalType& type) {
  const std::optional<ScalarValue> value = bound_value(stats, stat, stats_dtype);
  if (!value) return std::nullopt;
  if (type.id() == duckdb::LogicalTypeId::DECIMAL) {
    if (value->kind() != ScalarValue::Kind::Decimal) return std::nullopt;
    const std::optional<__int128> unscaled = value->as_decimal().cast_i128();
    if (!unscaled) return std::nullopt;
    const uint8_t width = duckdb::DecimalType::GetWidth(type);
    const uint8_t scale = duckdb::DecimalType::GetScale(type);
    switch (type.InternalType()) {
      case duckdb::PhysicalType::INT16: return duckdb::Value::DECIMAL(static_cast<int16_t>(*unscaled), width, scale);
      case duckdb::PhysicalType::INT32: return duckdb::Value::DECIMAL(static_cast<int32_t>(*unscaled), width, scale);
      case duckdb::PhysicalType::INT64: return duckdb::Value::DECIMAL(static_cast<int64_t>(*unscaled), width, scale);
      case duckdb::PhysicalType::INT128: return duckdb::Value::DECIMAL(to_hugeint(*unscaled), width, scale);
      default: return std::nullopt;
    }
  }
  if (value->kind() != ScalarValue::Kind::Primitive) return std::nullopt;
  // Integers, the storage integers of dates, times and timestamps, and
  // floats (never a NaN: the caller knows there are none).
  std::optional<duckdb::Value> bound = value->as_primitive().visit([](auto native) -> std::optional<duckdb::Value> {
    using Native = decltype(native);
    if constexpr (std::is_integral_v<Native>) {
      return duckdb::Value::CreateValue(native);
    } else if constexpr (std::is_same_v<Native, float> || std::is_same_v<Native, double>) {
      if (std::isnan(native)) return std::nullopt;
      return duckdb::Value::CreateValue(native);
    } else {
      return std::nullopt;
    }
  });
  if (!bound || bound->type().InternalType() != type.InternalType()) return std::nullopt;
  bound->Reinterpret(type);
  return bound;
}

// DuckDB keeps the first bytes of a string's or a blob's bounds, which stay
// bounds.
std::optional<std::string> string_bound(const StatsSet& stats, Stat stat, const DType& stats_dtype) {
  const std::optional<ScalarValue> value = bound_value(stats, stat, stats_dtype);
  if (!value) return std::nullopt;
  if (value->is_utf8()) return std::string(value->as_utf8().as_str());
  if (!value->is_binary()) return std::nullopt;
  const std::span<const uint8_t> bytes = value->as_binary().as_slice();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<duckdb::Value> bool_bound(const StatsSet& stats, Stat stat, const DType& stats_dtype) {
  const std::optional<ScalarValue> value = bound_value(stats, stat, stats_dtype);
  if (!value || !value->is_bool()) return std::nullopt;
  return duckdb::Value::BOOLEAN(value->as_bool());
}

// One distinct value (nulls aside): by an exact constancy, or by an exact
// minimum equal to an exact maximum, which is how our writer's files tell it.
bool is_constant(const StatsSet& stats) {
  if (const StatValue* constant = stats.get(Stat::IsConstant); constant != nullptr && constant->is_exact()) {
    const std::optional<ScalarValue>& value = constant->value.value();
    return value && value->is_bool() && value->as_bool();
  }
  const StatValue* min = stats.get(Stat::Min);
  const StatValue* max = stats.get(Stat::Max);
  return min != nullptr && max != nullptr && min->is_exact() && max->is_exact() && min->value.is_valid() &&
         min->value == max->value;
}

// Whether the statistics prove the column holds no NaN. Minimum and maximum
// leave NaNs out, which DuckDB orders above every number: only then are they
// DuckDB's bounds. DuckDB holds -0.0 equal to 0.0, so either zero bounds the
// other.
bool holds_no_nan(const StatsSet& stats) {
  const StatValue* nans = stats.get(Stat::NaNCount);
  if (nans == nullptr || !nans->is_exact()) return false;
  const std::optional<ScalarValue>& count = nans->value.value();
  return count && count->is_primitive() && count->as_primitive().as_u64() == std::optional<uint64_t>(0);
}

bool has_ordered_bounds(const DType& dtype) {
  return dtype.is_int() || dtype.is_decimal() || dtype.is_extension();  // extensions: only temporal ones compare exactly
}

}  // namespace

duckdb::unique_ptr<duckdb::BaseStatistics> column_statistics(const StatsSet& stats, const DType& stats_dtype,
                                                              const DType& dtype, const duckdb::LogicalType& type) {
  duckdb::BaseStatistics result = duckdb::BaseStatistics::CreateUnknown(type);
  const bool flat = dtype.is_boolean() || dtype.is_primitive() || dtype.is_decimal() || dtype.is_utf8() ||
                    dtype.is_binary() || dtype.is_extension();
  if (const StatValue* nulls = stats.get(Stat::NullCount); flat && nulls != nullptr && nulls->is_exact()) {
    const std::optional<ScalarValue>& count = nulls->value.value();
    if (count && count->is_primitive() && count->as_primitive().as_u64() == std::optional<uint64_t>(0)) {
      result.Set(duckdb::StatsInfo::CANNOT_HAVE_NULL_VALUES);  // SetHasNoNull alone leaves "may have nulls"
    }
  }
  if ((has_ordered_bounds(dtype) && compares_exactly(dtype, type)) ||
      (is_exact_float(dtype, type) && holds_no_nan(stats))) {
    const std::optional<duckdb::Value> min = numeric_bound(stats, Stat::Min, stats_dtype, type);
    const std::optional<duckdb::Value> max = numeric_bound(stats, Stat::Max, stats_dtype, type);
    if (min && max) {
      duckdb::NumericStats::SetMin(result, *min);
      duckdb::NumericStats::SetMax(result, *max);
    }
  }
  // DuckDB keeps a boolean's bounds as a number's: false below true.
  if (dtype.is_boolean() && compares_exactly(dtype, type)) {
    const std::optional<duckdb::Value> min = bool_bound(stats, Stat::Min, stats_dtype);
    const std::optional<duckdb::Value> max = bool_bound(stats, Stat::Max, stats_dtype);
    if (min && max) {
      duckdb::NumericStats::SetMin(result, *min);
      duckdb::NumericStats::SetMax(result, *max);
    }
  }
  if ((dtype.is_utf8() || dtype.is_binary()) && compares_exactly(dtype, type)) {
    const std::optional<std::string> min = string_bound(stats, Stat::Min, stats_dtype);
    const std::optional<std::string> max = string_bound(stats, Stat::Max, stats_dtype);
    if (min && max) {
      duckdb::StringStats::SetMin(result, duckdb::string_t(*min));
      duckdb::StringStats::SetMax(result, duckdb::string_t(*max));
    }
  }
  if (is_constant(stats)) result.SetDistinctCount(1);
  return result.ToUnique();
}

}  // namespace tarnel::sql
