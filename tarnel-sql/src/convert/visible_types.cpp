/*
 * Walks a dtype recursively, through list elements and struct fields, and rebuilds only the
 * containers that lead to a decimal DuckDB cannot hold, so a type with nothing to replace comes
 * back equal to the one passed in.
 */
#include "convert/visible_types.hpp"

#include <vector>

namespace tarnel::sql {
namespace {

constexpr uint8_t kDuckDbMaxDecimalDigits = 38;

bool duckdb_holds(const DecimalDType& decimal) {
  // A scale above the precision is refused too: precision 10 with scale 12 becomes f64, while
  // precision 5 with scale 5 stays a decimal.
  return decimal.scale() >= 0 && decimal.precision() <= kDuckDbMaxDecimalDigits &&
         decimal.scale() <= static_cast<int>(decimal.precision());
}

}  // namespace

DType duckdb_visible_dtype(const DType& dtype) {
  switch (dtype.kind()) {
    case DTypeKind::Decimal:
      return duckdb_holds(dtype.as_decimal()) ? dtype : DType::primitive(PType::F64, dtype.nullability());
    case DTypeKind::List:
    case DTypeKind::FixedSizeList: {
      DType element = duckdb_visible_dtype(dtype.element_type());
      if (element == dtype.element_type()) return dtype;
      return dtype.is_list() ? DType::list(std::move(element), dtype.nullability())
                             : DType::fixed_size_list(std::move(element), dtype.list_size(), dtype.nullability());
    }
    case DTypeKind::Struct: {
      const StructFields& fields = dtype.as_struct_fields();
      std::vector<DType> visible;
      bool changed = false;
      for (size_t i = 0; i < fields.size(); ++i) {
        const std::optional<DType> field = fields.field_by_index(i);
        // One such field leaves the whole struct as it is, even when an earlier field was already
        // replaced.
        if (!field) return dtype;  // an undecodable field: reading it fails with its own error
        visible.push_back(duckdb_visible_dtype(*field));
        changed = changed || visible.back() != *field;
      }
      if (!changed) return dtype;
      return DType::struct_(StructFields::from_dtypes(fields.names(), std::move(visible)), dtype.nullability());
    }
    default: return dtype;
  }
}

}  // namespace tarnel::sql
