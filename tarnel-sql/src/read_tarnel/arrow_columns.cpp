/*
 * Rebuilds a schema field by field, changing only the width of small decimals, so column order,
 * names, nullability and metadata carry over.
 */
#include "read_tarnel/arrow_columns.hpp"

#include <vector>

namespace tarnel::sql::read_tarnel {
namespace {

bool is_decimal(arrow::TypeId id) {
  return id == arrow::TypeId::Decimal32 || id == arrow::TypeId::Decimal64 || id == arrow::TypeId::Decimal128 ||
         id == arrow::TypeId::Decimal256;
}

}  // namespace

arrow::Schema at_duckdb_widths(const arrow::Schema& schema) {
  std::vector<arrow::Field> fields;
  fields.reserve(schema.fields().size());
  for (const arrow::Field& field : schema.fields()) {
    const arrow::DataType& type = field.data_type();
    // The id is tested first, so precision is read of decimals alone; a struct holding decimals
    // passes through whole.
    if (!is_decimal(type.id()) || type.precision() > 18) {
      fields.push_back(field);
      continue;
    }
    // Nine digits always fit 32 bits, eighteen fit 64: decimal(9,2) becomes Decimal32,
    // decimal(10,2) Decimal64.
    const arrow::TypeId width = type.precision() > 9 ? arrow::TypeId::Decimal64 : arrow::TypeId::Decimal32;
    fields.emplace_back(field.name(), arrow::DataType::decimal(width, type.precision(), type.scale()),
                        field.nullable(), field.metadata());
  }
  return arrow::Schema(std::move(fields), schema.metadata());
}

}  // namespace tarnel::sql::read_tarnel
