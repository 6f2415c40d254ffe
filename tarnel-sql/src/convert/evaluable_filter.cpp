#include "convert/evaluable_filter.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/dtype/extension.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/expr/referenced_fields.hpp>
#include <tarnel/array/scalar/scalar.hpp>

namespace tarnel::sql {
namespace {

constexpr uint64_t kSampleRows = 2;

// Whether `dtype` has a zero: the Null type and unions have none, nor has a
// struct or fixed-size list of them.
bool has_zero(const DType& dtype) {
  if (dtype.is_null() || dtype.is_union()) return false;
  if (dtype.is_extension()) return has_zero(dtype.as_extension()->storage_dtype());
  if (dtype.is_fixed_size_list()) return has_zero(dtype.element_type());
  if (!dtype.is_struct()) return true;
  const StructFields& fields = dtype.as_struct_fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::optional<DType> field = fields.field_by_index(i);
    if (!field || !has_zero(*field)) return false;
  }
  return true;
}

// A value of `dtype`: its zero, or null where it has none.
TarnelResult<Scalar> sample_value(const DType& dtype) {
  if (has_zero(dtype)) return Scalar::zero_value(dtype);
  if (dtype.is_nullable()) return Scalar::null(dtype);
  return TarnelError::other(fmt::format("no value of {} to sample", dtype.to_string()));
}

// Zeros and nulls of `dtype` in its canonical form, where the filter reads
// the column; a constant where it does not, which costs a wide table nothing.
TarnelResult<ArrayRef> sample_column(const DType& dtype, bool read) {
  TN_ASSIGN_OR_RETURN(Scalar zero, sample_value(dtype));
  if (!read) return ConstantArray::make(std::move(zero), kSampleRows);
  TN_ASSIGN_OR_RETURN(std::unique_ptr<ArrayBuilder> builder, try_builder_with_capacity(dtype, kSampleRows));
  TN_TRY(builder->append_scalar(zero));
  TN_TRY(builder->append_scalar(dtype.is_nullable() ? Scalar::null(dtype) : zero));
  return builder->finish();
}

TarnelResult<bool> try_evaluates_over(const Expression& converted, const DType& table, const TarnelSession& session) {
  // As the scan evaluates it: rewritten first.
  TN_ASSIGN_OR_RETURN(Expression filter, converted.optimize(table));
  TN_ASSIGN_OR_RETURN(DType result, filter.return_dtype(table));
  if (!result.is_boolean()) return false;
  TN_ASSIGN_OR_RETURN(FieldPathSet paths, referenced_field_paths(filter, table));
  const StructFields& fields = table.as_struct_fields();
  std::vector<ArrayRef> columns;
  columns.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::optional<DType> dtype = fields.field_by_index(i);
    if (!dtype) return false;
    const Field name(fields.names()[i]);
    const bool read = std::any_of(paths.begin(), paths.end(),
                                  [&](const FieldPath& path) { return path.is_root() || path.starts_with_field(name); });
    TN_ASSIGN_OR_RETURN(ArrayRef column, sample_column(*dtype, read));
    columns.push_back(std::move(column));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef rows,
                      StructArray::try_new_with_fields(std::move(columns), fields, kSampleRows, Validity::non_nullable()));
  TN_ASSIGN_OR_RETURN(ArrayRef values, filter.evaluate(rows));
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(BoolArray bools, to_bool(std::move(values), ctx));
  return bools.len() == kSampleRows;
}

}  // namespace

bool evaluates_over(const Expression& filter, const DType& table, const TarnelSession& session) {
  if (!table.is_struct()) return false;
  try {
    TarnelResult<bool> evaluates = try_evaluates_over(filter, table, session);
    return evaluates.ok() && *evaluates;
  } catch (...) {
    return false;  // out of memory, say: DuckDB evaluates it
  }
}

}  // namespace tarnel::sql
