/*
 * Gathers one statistic into a column with a row per pushed value. try_new returns null for a
 * column that cannot have the statistic, push_value appends, and finish_columns hands out the
 * arrays with their names at matching positions.
 */
#include "tarnel/array/stats/stat_column_accumulator.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"

namespace tarnel {

std::optional<std::string_view> stat_truncation_column(Stat stat) {
  if (stat == Stat::Max) return "max_is_truncated";
  if (stat == Stat::Min) return "min_is_truncated";
  return std::nullopt;
}

std::unique_ptr<PlainStatColumnAccumulator> PlainStatColumnAccumulator::try_new(Stat stat, const DType& column) {
  if (column.kind() == DTypeKind::Variant) return nullptr;
  std::optional<DType> dtype = stat_dtype(stat, column);
  if (!dtype) return nullptr;
  // A chunk without the statistic is a null row, whatever the statistic's own nullability.
  return std::unique_ptr<PlainStatColumnAccumulator>(new PlainStatColumnAccumulator(dtype->as_nullable(), stat));
}

// The builder's dtype is nullable, so a value that differs from it in nullability alone is cast
// first; other mismatches go to append_scalar as they are.
TarnelResult<void> PlainStatColumnAccumulator::push_value(Scalar value) {
  // Values arrive typed by the statistic, usually non-nullable.
  if (value.dtype() != dtype_ && value.dtype().eq_ignore_nullability(dtype_)) {
    TN_ASSIGN_OR_RETURN(value, value.cast(dtype_));
  }
  return builder_->append_scalar(value);
}

StatColumns PlainStatColumnAccumulator::finish_columns() {
  ArrayRef values = builder_->finish();
  StatColumns columns;
  columns.names.emplace_back(stat_name(stat_));
  if (const std::optional<std::string_view> truncated = stat_truncation_column(stat_)) {
    // The length has to be read before values is moved into the list.
    const uint64_t rows = values.len();
    columns.arrays.push_back(std::move(values));
    columns.names.emplace_back(*truncated);
    // Values are appended here without shortening, so the truncation flag is false on each row.
    columns.arrays.push_back(ConstantArray::new_bool(false, rows));
    return columns;
  }
  columns.arrays.push_back(std::move(values));
  return columns;
}

}  // namespace tarnel
