#include "persistent/column_statistics.hpp"

#include <duckdb/storage/statistics/numeric_stats.hpp>

#include <type_traits>

#include <tarnel/array/scalar/decimal_value.hpp>
#include <tarnel/array/scalar/scalar_value.hpp>

#include "convert/exact_types.hpp"

namespace tarnel::sql {
namespace {

duckdb::hugeint_t to_hugeint(__int128 value) {
  duckdb::hugeint_t wide;
  wide.lower = static_cast<uint64_t>(static_cast<unsigned __int128>(value));
  wide.upper = static_cast<int64_t>(value >> 64);
  return wide;
}

// The statistic's value as a DuckDB value of `type`; none unless exact.
std::optional<duckdb::Value> exact_bound(const StatsSet& stats, Stat stat, const DType& stats_dtype,
                                         const duckdb::LogicalType& type) {
  TarnelResult<std::optional<StatValue>> entry = stats.get_scalar(stat, stats_dtype);
  if (!entry.ok() || !*entry || !(*entry)->is_exact()) return std::nullopt;
  const std::optional<ScalarValue>& value = (*entry)->value.value();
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
  // Integers, and the storage integers of dates, times and timestamps.
  std::optional<duckdb::Value> bound = value->as_primitive().visit([](auto native) -> std::optional<duckdb::Value> {
    if constexpr (std::is_integral_v<decltype(native)>) {
      return duckdb::Value::CreateValue(native);
    } else {
      return std::nullopt;
    }
  });
  if (!bound || bound->type().InternalType() != type.InternalType()) return std::nullopt;
  bound->Reinterpret(type);
  return bound;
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
      result.SetHasNoNull();
    }
  }
  if (has_ordered_bounds(dtype) && compares_exactly(dtype, type)) {
    const std::optional<duckdb::Value> min = exact_bound(stats, Stat::Min, stats_dtype, type);
    const std::optional<duckdb::Value> max = exact_bound(stats, Stat::Max, stats_dtype, type);
    if (min && max) {
      duckdb::NumericStats::SetMin(result, *min);
      duckdb::NumericStats::SetMax(result, *max);
    }
  }
  return result.ToUnique();
}

}  // namespace tarnel::sql
