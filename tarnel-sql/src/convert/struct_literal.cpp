/*
 * Pairs the constant's children, DuckDB's child types and the Tarnel fields by position and joins
 * one equality per field with AND. A nested struct recurses with a member column whose expression
 * is a get_item on its parent, and a field that does not convert at any depth declines the whole
 * comparison.
 */
#include "convert/struct_literal.hpp"

#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>

#include "convert/exact_types.hpp"

namespace tarnel::sql {

std::optional<Expression> struct_equals(const FilterColumn& column, const duckdb::Value& value) {
  if (value.IsNull() || value.type() != column.type || !column.dtype.is_struct() ||
      !compares_exactly(column.dtype, column.type))
    return std::nullopt;
  const StructFields& fields = column.dtype.as_struct_fields();
  const auto& children = duckdb::StructValue::GetChildren(value);
  const auto& child_types = duckdb::StructType::GetChildTypes(column.type);
  // The sizes must agree because one index reads all three lists, and an empty struct is declined
  // because balanced needs at least one item.
  if (children.empty() || children.size() != fields.size() || children.size() != child_types.size())
    return std::nullopt;
  std::vector<Expression> equal;
  for (size_t i = 0; i < children.size(); ++i) {
    std::optional<DType> field = fields.field_by_index(i);
    if (!field || children[i].IsNull()) return std::nullopt;
    const FieldName& name = fields.names()[i];
    const FilterColumn member{get_item(name, column.expr), std::move(*field), child_types[i].second,
                              column.name + "." + std::string(name.view())};
    if (member.dtype.is_struct()) {
      std::optional<Expression> nested = struct_equals(member, children[i]);
      if (!nested) return std::nullopt;
      equal.push_back(std::move(*nested));
      continue;
    }
    std::optional<Scalar> scalar = scalar_from_duckdb(children[i], member.dtype, member.type);
    if (!scalar) return std::nullopt;
    equal.push_back(eq_expr(member.expr, lit(std::move(*scalar))));
  }
  // For a constant {x: 1, y: {z: 2}} this gives s.x = 1 AND s.y.z = 2.
  return balanced(equal, 0, equal.size(), Operator::And);
}

}  // namespace tarnel::sql
