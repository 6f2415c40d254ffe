/*
 * Turns a bound DuckDB filter into one Tarnel expression, or into none as a whole as soon as one
 * part has no exact equivalent. Boolean nodes go through convert and operands through value or
 * float_value, which return a FilterColumn: the expression with its type in both engines, a
 * printed name and, for integers, the range it can take. Those ranges pass upward through casts,
 * lengths, CASE and arithmetic, and decide whether a row could overflow. The first failure's text
 * is kept for the entry point that reports it. The predicates at the end look at DuckDB's tree
 * alone and convert nothing.
 */
#include "convert/filter_expression.hpp"

#include <duckdb/planner/expression/bound_between_expression.hpp>
#include <duckdb/planner/expression/bound_case_expression.hpp>
#include <duckdb/planner/expression/bound_cast_expression.hpp>
#include <duckdb/planner/expression/bound_comparison_expression.hpp>
#include <duckdb/planner/expression/bound_conjunction_expression.hpp>
#include <duckdb/planner/expression/bound_constant_expression.hpp>
#include <duckdb/planner/expression/bound_function_expression.hpp>
#include <duckdb/planner/expression/bound_operator_expression.hpp>
#include <duckdb/planner/expression_iterator.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/byte_length/byte_length.hpp>
#include <tarnel/array/scalar_fn/fns/case_when/case_when.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>
#include <tarnel/array/scalar_fn/fns/list_length/list_length.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/scalar_fn/fns/not/not.hpp>
#include <tarnel/array/scalar_fn/fns/root.hpp>

#include "convert/exact_types.hpp"
#include "convert/float_comparison.hpp"
#include "convert/in_list.hpp"
#include "convert/like_filter.hpp"
#include "convert/printed.hpp"
#include "convert/struct_literal.hpp"

namespace tarnel::sql {
namespace {

using duckdb::ExpressionClass;
using duckdb::ExpressionType;

// The range of a length. Adding 1 to one can reach 2^63, past BIGINT, so arithmetic() turns that
// down, while subtracting 1 starts at -1 and stays inside.
constexpr IntegerBounds kLengths{0, std::numeric_limits<int64_t>::max()};

bool is_constant(const duckdb::Expression& expr) { return expr.GetExpressionClass() == ExpressionClass::BOUND_CONSTANT; }

// Only for an expression that is_constant accepts. The reference points into the expression, and
// in_list keeps such pointers while it builds its set.
const duckdb::Value& constant_value(const duckdb::Expression& expr) {
  return expr.Cast<duckdb::BoundConstantExpression>().value;
}

// Only the operators whose integer results arithmetic() can bound. Division of floats takes
// another way, through float_value and division().
std::optional<Operator> arithmetic_operator(const std::string& name) {
  if (name == "+") return Operator::Add;
  if (name == "-") return Operator::Sub;
  if (name == "*") return Operator::Mul;
  return std::nullopt;
}

// Wider than arithmetic_operator on purpose: "//" and "%" are routed to arithmetic() so that they
// fail there as unsupported operators, not as unknown functions.
bool is_arithmetic_name(const std::string& name) {
  return arithmetic_operator(name) || name == "/" || name == "//" || name == "%";
}

// The names DuckDB binds the byte length of a blob and of a string to.
bool is_byte_length(const std::string& name) { return name == "octet_length" || name == "strlen"; }

// "len" and "length" count as list lengths only over a LIST or ARRAY argument, while
// "array_length" is accepted by its name alone; list_length() then checks the argument itself.
bool is_list_length(const std::string& name, const duckdb::vector<duckdb::unique_ptr<duckdb::Expression>>& args) {
  if (name != "array_length" && name != "len" && name != "length") return false;
  // length() of a string counts characters, not a list's elements.
  if (args.empty()) return name == "array_length";
  const duckdb::LogicalTypeId id = args[0]->return_type.id();
  return name == "array_length" || id == duckdb::LogicalTypeId::LIST || id == duckdb::LogicalTypeId::ARRAY;
}

// The Tarnel type of a DuckDB type that no column gives, for CASE over
// constants only; none where the type needs a column to say more.
std::optional<DType> constant_dtype(const duckdb::LogicalType& type) {
  // Nullable, because a CASE without an ELSE, or with a NULL branch, can give null even when its
  // other branches are constants.
  if (std::optional<PType> ptype = integer_ptype(type)) return DType::primitive(*ptype, Nullability::Nullable);
  switch (type.id()) {
    case duckdb::LogicalTypeId::BOOLEAN: return DType::boolean(Nullability::Nullable);
    case duckdb::LogicalTypeId::VARCHAR: return DType::utf8(Nullability::Nullable);
    case duckdb::LogicalTypeId::BLOB: return DType::binary(Nullability::Nullable);
    default: return std::nullopt;
  }
}

// Serves one filter. A method that returns none has as a rule recorded why through fail(); the
// exceptions are set_of and struct_side, where none can also mean that the form does not apply and
// the caller should try the next one.
class Converter {
 public:
  Converter(const ColumnLookup& column_of, const TarnelSession& session) : column_of_(column_of), session_(session) {}

  // The first part that had no form, for the caller's error.
  const std::string& failure() const { return failure_; }

  // Takes a node that is used as a condition and gives a boolean expression. A plain column, a
  // CASE or a function call counts as one when its value is boolean, which flag() checks.
  std::optional<Expression> convert(const duckdb::Expression& expr) {
    switch (expr.GetExpressionClass()) {
      case ExpressionClass::BOUND_CONJUNCTION: return conjunction(expr.Cast<duckdb::BoundConjunctionExpression>());
      case ExpressionClass::BOUND_COMPARISON: return comparison(expr.Cast<duckdb::BoundComparisonExpression>());
      case ExpressionClass::BOUND_BETWEEN: return between(expr.Cast<duckdb::BoundBetweenExpression>());
      case ExpressionClass::BOUND_OPERATOR: return operator_(expr.Cast<duckdb::BoundOperatorExpression>());
      case ExpressionClass::BOUND_COLUMN_REF:
      case ExpressionClass::BOUND_CASE: return flag(expr);
      case ExpressionClass::BOUND_FUNCTION: {
        // LIKE forms are tried first, and a function that is none of them falls through to flag().
        // The callback uses column(), not value(), so the text searched must be a column or field,
        // not a computed string such as a CASE.
        if (std::optional<Expression> like = like_filter_to_expression(
                expr, [this](const duckdb::Expression& strings) -> std::optional<Expression> {
                  std::optional<FilterColumn> found = column(strings);
                  if (!found || !found->dtype.is_utf8()) return std::nullopt;
                  return found->expr;
                }))
          return like;
        return flag(expr);
      }
      default: return unconvertible(expr);
    }
  }

 private:
  // Returns nullopt_t so that a method with any optional result can return the call directly. The
  // first text wins: the recursion fails at the innermost part first, and that part tells more
  // than its parents.
  std::nullopt_t fail(std::string text) {
    if (failure_.empty()) failure_ = std::move(text);
    return std::nullopt;
  }

  std::nullopt_t unconvertible(const duckdb::Expression& expr) {
    return fail(fmt::format("Couldn't convert DuckDB expression {} to a Tarnel expression", printed(expr)));
  }

  // A boolean value used as a filter.
  std::optional<Expression> flag(const duckdb::Expression& expr) {
    // An integer or text value is refused here instead of being read as true or false.
    std::optional<FilterColumn> found = value(expr);
    if (!found) return std::nullopt;
    if (!found->dtype.is_boolean()) return unconvertible(expr);
    return std::move(found->expr);
  }

  // A column, or a field of one (at any depth), that compares exactly.
  std::optional<FilterColumn> column(const duckdb::Expression& expr) {
    // The gate for columns whose values are compared. Code that needs only their nulls, their list
    // lengths or their float values calls any_column and makes its own check.
    std::optional<FilterColumn> found = any_column(expr);
    if (!found || !compares_exactly(found->dtype, found->type)) return unconvertible(expr);
    return found;
  }

  // A value that compares exactly: a column, or one computed from columns.
  std::optional<FilterColumn> value(const duckdb::Expression& expr) {
    // A comparison used as an operand, as in (a > 1) = b, lands in the default case and is refused
    // there, because any_column takes only column references and struct fields.
    switch (expr.GetExpressionClass()) {
      case ExpressionClass::BOUND_CAST: return cast_value(expr.Cast<duckdb::BoundCastExpression>());
      case ExpressionClass::BOUND_CASE: return case_value(expr.Cast<duckdb::BoundCaseExpression>());
      case ExpressionClass::BOUND_FUNCTION: {
        const auto& function = expr.Cast<duckdb::BoundFunctionExpression>();
        const std::string& name = function.function.name;
        // A field is a path into a column and not a computation, so it takes the same check as a
        // column.
        if (name == "struct_extract") return column(expr);
        if (is_arithmetic_name(name)) return arithmetic(function);
        if (is_byte_length(name)) return byte_length(function);
        if (is_list_length(name, function.children)) return list_length(function);
        return fail(fmt::format("Unsupported scalar function expression {}", name));
      }
      default: return column(expr);
    }
  }

  // A value whose nulls IS [NOT] NULL asks for: any column or field (both
  // engines hold the same rows null, whatever the values), or a value that
  // compares exactly.
  std::optional<FilterColumn> nulls_of(const duckdb::Expression& expr) {
    const bool field = expr.GetExpressionClass() == ExpressionClass::BOUND_FUNCTION &&
                       expr.Cast<duckdb::BoundFunctionExpression>().function.name == "struct_extract";
    if (expr.GetExpressionClass() == ExpressionClass::BOUND_COLUMN_REF || field) return any_column(expr);
    const duckdb::LogicalTypeId id = expr.return_type.id();
    // value() would refuse a plain float column because floats do not compare exactly. float_value
    // accepts it, and a quotient too, so x / y IS NULL can be converted.
    if (id == duckdb::LogicalTypeId::FLOAT || id == duckdb::LogicalTypeId::DOUBLE) return float_value(expr);
    return value(expr);
  }

  // Uses the range worked out for this value when there is one, else the full range of its type: a
  // plain TINYINT column gives -128 to 127. Callers ask this only of integer values.
  static IntegerBounds bounds_of(const FilterColumn& value) {
    if (value.bounds) return *value.bounds;
    return type_bounds(value.type).value_or(IntegerBounds{});
  }

  // A constant compared with, or computed with, `other`, as a value of its type.
  std::optional<FilterColumn> constant(const duckdb::Expression& expr, const FilterColumn& other) {
    // The literal takes the type of `other`, which must therefore be converted first. A NULL
    // constant has no scalar and fails, so x = NULL stays with DuckDB.
    if (!is_constant(expr)) return fail("Failed to cast sub-expression");
    const duckdb::Value& value = constant_value(expr);
    // A struct constant has no scalar form here; compare and each_item hand those to struct_equals
    // instead.
    if (other.dtype.is_struct()) return unconvertible(expr);
    std::optional<Scalar> scalar = scalar_from_duckdb(value, other.dtype, other.type);
    if (!scalar) return fail(fmt::format("Can't convert {} value to a Tarnel scalar", printed(value)));
    // The range of a constant is the constant itself, which keeps the ranges of sums and products
    // with it as narrow as possible.
    return FilterColumn{lit(std::move(*scalar)), other.dtype.with_nullability(Nullability::Nullable), other.type,
                        printed(value), value_bounds(value)};
  }

  // Two values of one type, at most one a constant, as DuckDB's binder
  // leaves both sides of a comparison or an arithmetic operator.
  std::optional<std::pair<FilterColumn, FilterColumn>> operands(const duckdb::Expression& left,
                                                                const duckdb::Expression& right) {
    // With two constants there is no column to take a Tarnel type from.
    if (is_constant(left) && is_constant(right)) return unconvertible(left);
    // The other side is converted first to supply the type, but the pair keeps the written order,
    // which matters for 10 - x and for 10 < x.
    if (is_constant(left)) {
      std::optional<FilterColumn> other = value(right);
      if (!other) return std::nullopt;
      std::optional<FilterColumn> fixed = constant(left, *other);
      if (!fixed) return std::nullopt;
      return std::pair(std::move(*fixed), std::move(*other));
    }
    std::optional<FilterColumn> first = value(left);
    if (!first) return std::nullopt;
    std::optional<FilterColumn> second = is_constant(right) ? constant(right, *first) : value(right);
    if (!second) return std::nullopt;
    // Of different types DuckDB casts one side; a struct compares field by field.
    if (first->type != second->type || first->dtype.is_struct() ||
        first->dtype.as_nullable() != second->dtype.as_nullable())
      return unconvertible(right);
    return std::pair(std::move(*first), std::move(*second));
  }

  // Finds a column or a struct field at any depth without asking whether it compares exactly.
  // Nested fields recurse: s.a.b is struct_extract of struct_extract, so the parent is resolved
  // before the field is looked up in it.
  std::optional<FilterColumn> any_column(const duckdb::Expression& expr) {
    if (expr.GetExpressionClass() == ExpressionClass::BOUND_COLUMN_REF) {
      std::optional<FilterColumn> found = column_of_(expr.Cast<duckdb::BoundColumnRefExpression>());
      if (!found) return unconvertible(expr);
      return found;
    }
    if (expr.GetExpressionClass() != ExpressionClass::BOUND_FUNCTION) return unconvertible(expr);
    const auto& function = expr.Cast<duckdb::BoundFunctionExpression>();
    if (function.function.name != "struct_extract" || function.children.size() != 2) return unconvertible(expr);
    if (!is_constant(*function.children[1])) return fail("get_field field name must be a literal");
    const duckdb::Value& key = constant_value(*function.children[1]);
    if (key.IsNull() || key.type().id() != duckdb::LogicalTypeId::VARCHAR)
      return fail("get_field field name must be a UTF-8 string");  // DuckDB's index form has no name
    std::optional<FilterColumn> parent = any_column(*function.children[0]);
    if (!parent) return std::nullopt;
    if (!parent->dtype.is_struct() || parent->type.id() != duckdb::LogicalTypeId::STRUCT) return unconvertible(expr);
    const std::string& name = duckdb::StringValue::Get(key);
    const StructFields& fields = parent->dtype.as_struct_fields();
    const std::optional<size_t> index = fields.find(FieldName(name));
    const auto& children = duckdb::StructType::GetChildTypes(parent->type);
    // The name is found in the Tarnel struct, and DuckDB's child at the same index must carry it
    // too. With fields a, b on one side and b, a on the other, looking up a gives index 0, where
    // DuckDB has b, and the field is refused.
    if (!index || *index >= children.size() || children[*index].first != name) return unconvertible(expr);
    std::optional<DType> field = fields.field_by_index(*index);
    if (!field) return unconvertible(expr);
    return FilterColumn{get_item(FieldName(name), parent->expr), std::move(*field), children[*index].second,
                        parent->name + "." + name};
  }

  // +, - and * of two integers of DuckDB's result type, where no row can
  // overflow it: DuckDB would fail the query on such a row, and which rows
  // each engine evaluates differs.
  std::optional<FilterColumn> arithmetic(const duckdb::BoundFunctionExpression& function) {
    const std::string& name = function.function.name;
    const std::optional<Operator> op = arithmetic_operator(name);
    if (!op) return fail(fmt::format("Unsupported DuckDB operator {}", name));
    if (function.children.size() != 2) return unconvertible(function);  // unary minus
    const duckdb::LogicalType& type = function.return_type;
    std::optional<std::pair<FilterColumn, FilterColumn>> pair = operands(*function.children[0], *function.children[1]);
    if (!pair) return std::nullopt;
    auto& [left, right] = *pair;
    const std::optional<PType> ptype = integer_ptype(type);
    // The operands must already have the result's type, since the result is declared with that
    // type and no cast is added.
    if (!ptype || left.type != type) return unconvertible(function);
    // The whole range of the result must fit its type. For an INTEGER column, x + 1 can reach 2^31
    // and is refused; for a TINYINT cast to INTEGER, the range is -127 to 128 and the sum is
    // accepted. The range is stored with the result for the next operator up.
    const std::optional<IntegerBounds> bounds = arithmetic_bounds(*op, bounds_of(left), bounds_of(right));
    if (!bounds || !fits(*bounds, type))
      return fail(fmt::format("{} could overflow {}", printed(function), type.ToString()));
    // A null on either side makes the result null, so one nullable operand is enough.
    const bool nullable = left.dtype.is_nullable() || right.dtype.is_nullable();
    return FilterColumn{binary_expr(*op, std::move(left.expr), std::move(right.expr)),
                        DType::primitive(*ptype, nullable ? Nullability::Nullable : Nullability::NonNullable), type,
                        printed(function), bounds};
  }

  // The casts that give each row the same value in both engines: between
  // integer types where no value of the child overflows (DuckDB fails on
  // one that does), from an integer to a float that holds every value of
  // the child exactly, and from a decimal to one with as many digits on
  // either side of the point.
  std::optional<FilterColumn> cast_value(const duckdb::BoundCastExpression& expr) {
    // TRY_CAST gives NULL where a plain cast fails, which the casts below do not reproduce.
    if (expr.try_cast) return unconvertible(expr);
    const duckdb::LogicalType& target = expr.return_type;
    const duckdb::LogicalType& source = expr.child->return_type;
    if (integer_ptype(source)) {
      if (const std::optional<PType> ptype = integer_ptype(target)) return integer_cast(expr, *ptype);
      // 53 and 24 are the bits of precision of a double and a float: up to 2^53 and 2^24 every
      // integer has an exact value in them.
      if (target.id() == duckdb::LogicalTypeId::DOUBLE) return exact_float_cast(expr, PType::F64, 53);
      if (target.id() == duckdb::LogicalTypeId::FLOAT) return exact_float_cast(expr, PType::F32, 24);
    }
    if (source.id() == duckdb::LogicalTypeId::DECIMAL && target.id() == duckdb::LogicalTypeId::DECIMAL)
      return decimal_widening(expr);
    return unconvertible(expr);
  }

  std::optional<FilterColumn> integer_cast(const duckdb::BoundCastExpression& expr, PType ptype) {
    const duckdb::LogicalType& target = expr.return_type;
    std::optional<FilterColumn> child = value(*expr.child);
    if (!child) return std::nullopt;
    // The child's range decides, not its type, so a narrowing cast can pass: a TINYINT widened to
    // INTEGER still has the range -128 to 127 and may be cast back. The result keeps that narrower
    // range instead of taking the target's.
    const IntegerBounds bounds = bounds_of(*child);
    if (!fits(bounds, target)) return fail(fmt::format("{} could overflow {}", printed(expr), target.ToString()));
    DType dtype = DType::primitive(ptype, child->dtype.nullability());
    return FilterColumn{tarnel::cast(std::move(child->expr), dtype), dtype, target, printed(expr), bounds};
  }

  // Integers of at most `digits` bits of magnitude convert to the float
  // exactly: neither engine rounds, and none gives -0.0 or NaN, so the
  // results compare alike too.
  std::optional<FilterColumn> exact_float_cast(const duckdb::BoundCastExpression& expr, PType ptype, int digits) {
    std::optional<FilterColumn> child = value(*expr.child);
    if (!child) return std::nullopt;
    const IntegerBounds bounds = bounds_of(*child);
    const __int128 limit = __int128{1} << digits;
    // The limit itself is allowed: 2^24 is exact as a float, 2^24 + 1 is not. A SMALLINT column
    // therefore goes to FLOAT and an INTEGER column to DOUBLE, but INTEGER to FLOAT and BIGINT to
    // DOUBLE are refused unless a narrower range is known.
    if (bounds.min < -limit || bounds.max > limit)
      return fail(fmt::format("{} could round values beyond 2^{}", printed(expr), digits));
    DType dtype = DType::primitive(ptype, child->dtype.nullability());
    return FilterColumn{tarnel::cast(std::move(child->expr), dtype), dtype, expr.return_type, printed(expr),
                        bounds};
  }

  std::optional<FilterColumn> decimal_widening(const duckdb::BoundCastExpression& expr) {
    const duckdb::LogicalType& target = expr.return_type;
    std::optional<FilterColumn> child = value(*expr.child);
    if (!child) return std::nullopt;
    if (!child->dtype.is_decimal()) return unconvertible(expr);
    const DecimalDType from = child->dtype.as_decimal();
    const auto width = static_cast<int>(duckdb::DecimalType::GetWidth(target));
    const auto scale = static_cast<int>(duckdb::DecimalType::GetScale(target));
    // Neither side of the point may lose digits. From DECIMAL(10, 2), which has 8 digits before
    // the point, DECIMAL(12, 3) has 9 and passes, while DECIMAL(10, 3) has 7 and is refused
    // although its scale is larger.
    if (scale < from.scale() || width - scale < from.precision() - from.scale()) return unconvertible(expr);
    DType dtype = DType::decimal(DecimalDType(static_cast<uint8_t>(width), static_cast<int8_t>(scale)),
                                 child->dtype.nullability());
    // The new type is held to the same rule as a column's, so the result can be compared like one.
    if (!compares_exactly(dtype, target)) return unconvertible(expr);
    return FilterColumn{tarnel::cast(std::move(child->expr), dtype), dtype, target, printed(expr)};
  }

  // A float value: a float column or field DuckDB sees unchanged, an exact
  // cast to a float, or a quotient of such values.
  std::optional<FilterColumn> float_value(const duckdb::Expression& expr) {
    std::optional<FilterColumn> found;
    switch (expr.GetExpressionClass()) {
      case ExpressionClass::BOUND_CAST: found = cast_value(expr.Cast<duckdb::BoundCastExpression>()); break;
      case ExpressionClass::BOUND_FUNCTION:
        if (expr.Cast<duckdb::BoundFunctionExpression>().function.name == "/") {
          found = division(expr.Cast<duckdb::BoundFunctionExpression>());
          break;
        }
        // A function other than "/" must be a struct field here, as any_column refuses the rest.
        found = any_column(expr);
        break;
      default: found = any_column(expr);
    }
    if (!found) return std::nullopt;
    // The paths above can also yield values that are not floats, such as an integer cast, so the
    // check is made on whatever they found.
    if (!is_exact_float(found->dtype, found->type)) return unconvertible(expr);
    return found;
  }

  // DuckDB's `/` of floats is IEEE division (1 / 0 is inf, 0 / 0 NaN), as
  // ours is: each row's quotient is the same in both engines. Integers reach
  // it cast to DOUBLE.
  std::optional<FilterColumn> division(const duckdb::BoundFunctionExpression& function) {
    const duckdb::LogicalType& type = function.return_type;
    if (function.children.size() != 2 || (type.id() != duckdb::LogicalTypeId::DOUBLE &&
                                          type.id() != duckdb::LogicalTypeId::FLOAT))
      return unconvertible(function);
    std::optional<FilterColumn> sides[2];
    for (size_t i = 0; i < 2; ++i) {
      const duckdb::Expression& side = *function.children[i];
      // Both sides must have the quotient's own type, because the division is built without a
      // cast.
      if (side.return_type != type) return unconvertible(side);
      sides[i] = is_constant(side) ? float_constant(side) : float_value(side);
      if (!sides[i]) return std::nullopt;
    }
    // Tested after both sides were converted, since a quotient of two constants reads no column.
    if (is_constant(*function.children[0]) && is_constant(*function.children[1])) return unconvertible(function);
    // Float constants are declared nullable, so a quotient with a constant in it is nullable even
    // when its column is not.
    const Nullability nullability = sides[0]->dtype.nullability() == Nullability::Nullable ? Nullability::Nullable
                                                                                          : sides[1]->dtype.nullability();
    DType dtype = DType::primitive(sides[0]->dtype.as_ptype(), nullability);
    return FilterColumn{binary_expr(Operator::Div, std::move(sides[0]->expr), std::move(sides[1]->expr)), dtype,
                        type, printed(function)};
  }

  // Float literals are built here because scalar_from_duckdb refuses them: floats do not pass
  // compares_exactly. A NULL is refused, as in constant().
  std::optional<FilterColumn> float_constant(const duckdb::Expression& expr) {
    const duckdb::Value& value = constant_value(expr);
    if (value.IsNull()) return unconvertible(expr);
    if (value.type().id() == duckdb::LogicalTypeId::FLOAT) {
      return FilterColumn{lit(Scalar::primitive(value.GetValueUnsafe<float>(), Nullability::Nullable)),
                          DType::primitive(PType::F32, Nullability::Nullable), value.type(), printed(value)};
    }
    if (value.type().id() != duckdb::LogicalTypeId::DOUBLE) return unconvertible(expr);
    return FilterColumn{lit(Scalar::primitive(value.GetValueUnsafe<double>(), Nullability::Nullable)),
                        DType::primitive(PType::F64, Nullability::Nullable), value.type(), printed(value)};
  }

  std::optional<FilterColumn> byte_length(const duckdb::BoundFunctionExpression& function) {
    if (function.children.size() != 1) return fail("octet_length requires exactly one argument");
    // value() also applies the collation rule, so the length of a collated string is refused along
    // with its comparisons.
    std::optional<FilterColumn> bytes = value(*function.children[0]);
    if (!bytes) return std::nullopt;
    if (!bytes->dtype.is_utf8() && !bytes->dtype.is_binary()) return unconvertible(function);
    return length_value(function, byte_length_expr(std::move(bytes->expr)), bytes->dtype.nullability());
  }

  std::optional<FilterColumn> list_length(const duckdb::BoundFunctionExpression& function) {
    const auto& args = function.children;
    // array_length(l, 1) asks for the same number as len(l), so a constant BIGINT 1 is accepted as
    // second argument and any other dimension is refused. The NULL test must come before the value
    // is read.
    const bool first_dimension = args.size() == 2 && is_constant(*args[1]) && !constant_value(*args[1]).IsNull() &&
                                 constant_value(*args[1]).type().id() == duckdb::LogicalTypeId::BIGINT &&
                                 constant_value(*args[1]).GetValue<int64_t>() == 1;
    if (args.size() != 1 && !first_dimension)
      return fail("array_length pushdown supports only the one-argument form or an explicit first dimension");
    // Lists do not compare exactly, but their lengths do.
    std::optional<FilterColumn> lists = any_column(*args[0]);
    if (!lists) return std::nullopt;
    const duckdb::LogicalTypeId id = lists->type.id();
    // The column must be a list in both engines' view; a Tarnel list that DuckDB sees under
    // another type id is refused.
    if (!lists->dtype.is_list() && !lists->dtype.is_fixed_size_list()) return unconvertible(function);
    if (id != duckdb::LogicalTypeId::LIST && id != duckdb::LogicalTypeId::ARRAY) return unconvertible(function);
    return length_value(function, list_length_expr(std::move(lists->expr)), lists->dtype.nullability());
  }

  // Our lengths are u64; DuckDB's are BIGINT, which holds every length.
  std::optional<FilterColumn> length_value(const duckdb::BoundFunctionExpression& function, Expression length,
                                           Nullability nullability) {
    // The cast below gives the length the dtype that a BIGINT has here; without it, operands()
    // would find different types when the length is compared with a BIGINT column. A null list or
    // string keeps its null length.
    if (function.return_type.id() != duckdb::LogicalTypeId::BIGINT) return unconvertible(function);
    DType dtype = DType::primitive(PType::I64, nullability);
    return FilterColumn{tarnel::cast(std::move(length), dtype), dtype, function.return_type, printed(function),
                        kLengths};
  }

  // A searched CASE: DuckDB's binder casts every THEN and the ELSE (NULL when
  // the query has none) to the CASE's type, and a WHEN that is null is not
  // taken in either engine.
  std::optional<FilterColumn> case_value(const duckdb::BoundCaseExpression& expr) {
    if (expr.case_checks.empty()) return fail("CASE expression must have at least one WHEN clause");
    const duckdb::LogicalType& type = expr.return_type;
    // The THEN values stand in the order of their WHENs with the ELSE last. The loops below rely
    // on that: values[i] belongs to case_checks[i], and values.back() is the ELSE.
    std::vector<const duckdb::Expression*> results;
    for (const auto& check : expr.case_checks) results.push_back(check.then_expr.get());
    if (expr.else_expr) results.push_back(expr.else_expr.get());
    // The values' type comes from one that is not a constant; constants
    // are then read as values of it.
    std::vector<std::optional<FilterColumn>> values(results.size());
    std::optional<DType> dtype;
    // The first pass converts the branches that are not constants and requires one Tarnel type of
    // them, nullability aside. Constants are left empty for the second pass, which needs that
    // type.
    for (size_t i = 0; i < results.size(); ++i) {
      if (is_constant(*results[i])) continue;
      values[i] = value(*results[i]);
      if (!values[i]) return std::nullopt;
      if (values[i]->type != type) return unconvertible(*results[i]);
      const DType nullable = values[i]->dtype.as_nullable();
      if (dtype && *dtype != nullable) return unconvertible(*results[i]);
      dtype = nullable;
    }
    // Reached with no type when every branch is a constant, as in CASE WHEN x > 3 THEN 1 ELSE 0
    // END; the type then follows from DuckDB's INTEGER.
    if (!dtype) dtype = constant_dtype(type);
    if (!dtype || dtype->is_struct() || !compares_exactly(*dtype, type)) return unconvertible(expr);
    std::optional<IntegerBounds> bounds;
    for (size_t i = 0; i < results.size(); ++i) {
      if (!values[i]) {
        const duckdb::Value& constant = constant_value(*results[i]);
        if (constant.IsNull()) {
          // NULL is handled before constant(), which would refuse it. It adds nothing to the
          // range, as a null cannot overflow.
          values[i] = FilterColumn{lit(Scalar::null(*dtype)), *dtype, type, "NULL"};
          continue;
        }
        // The FilterColumn passed in only lends its types to the literal; its root() expression is
        // not used.
        values[i] = this->constant(*results[i], FilterColumn{root(), *dtype, type, ""});
        if (!values[i]) return std::nullopt;
      }
      // The range covers all branches: THEN 1 ELSE 0 gives 0 to 1, so adding to such a CASE is far
      // from overflowing.
      if (integer_ptype(type)) bounds = bounds ? join(*bounds, bounds_of(*values[i])) : bounds_of(*values[i]);
    }
    std::vector<std::pair<Expression, Expression>> pairs;
    for (size_t i = 0; i < expr.case_checks.size(); ++i) {
      // A WHEN is a condition, so it goes through convert and may be anything a filter may be.
      std::optional<Expression> when = convert(*expr.case_checks[i].when_expr);
      if (!when) return std::nullopt;
      pairs.emplace_back(std::move(*when), std::move(values[i]->expr));
    }
    std::optional<Expression> otherwise;
    if (expr.else_expr) otherwise = std::move(values.back()->expr);
    return FilterColumn{nested_case_when(std::move(pairs), std::move(otherwise)), *dtype, type, printed(expr),
                        bounds};
  }

  std::optional<Expression> conjunction(const duckdb::BoundConjunctionExpression& expr) {
    // Equalities of one value joined together are tried as a set lookup first. When the list is
    // too short or has no set form, the children are converted one by one below.
    if (std::optional<EqualityChain> chain = equality_chain(expr)) {
      if (std::optional<Expression> set = set_of(*chain->value, chain->constants)) return set;
    }
    const Operator op = expr.GetExpressionType() == ExpressionType::CONJUNCTION_AND ? Operator::And : Operator::Or;
    std::vector<Expression> parts;
    for (const auto& child : expr.children) {
      std::optional<Expression> part = convert(*child);
      // One child without a form fails the whole conjunction. Leaving it out of an AND would let
      // rows through that it rejects, and leaving it out of an OR would lose rows that it accepts.
      if (!part) return std::nullopt;
      parts.push_back(std::move(*part));
    }
    if (parts.empty()) return unconvertible(expr);
    return balanced(parts, 0, parts.size(), op);
  }

  std::optional<Expression> compare(ExpressionType type, const duckdb::Expression& left,
                                    const duckdb::Expression& right) {
    const std::optional<Operator> op = comparison_operator(type);
    if (!op) return fail(fmt::format("Unsupported DuckDB operator {}", duckdb::ExpressionTypeToOperator(type)));
    // The order of these cases matters. Floats with a constant and structs are taken out first
    // because operands() has no form for them; two plain float columns do go on to operands() and
    // are refused there.
    if (is_float_comparison(left, right)) return float_comparison(*op, left, right);
    if (std::optional<FilterColumn> record = struct_side(left, right)) {
      // Equality is the one struct comparison with a form; inequality and ordering of structs
      // fail.
      std::optional<Expression> equal =
          op == Operator::Eq ? struct_equals(*record, constant_value(is_constant(left) ? left : right)) : std::nullopt;
      if (!equal) return unconvertible(is_constant(left) ? left : right);
      return equal;
    }
    std::optional<std::pair<FilterColumn, FilterColumn>> pair = operands(left, right);
    if (!pair) return std::nullopt;
    return binary_expr(*op, std::move(pair->first.expr), std::move(pair->second.expr));
  }

  // Whether one side is a float constant (DuckDB casts the other to its type).
  static bool is_float_comparison(const duckdb::Expression& left, const duckdb::Expression& right) {
    // Exactly one side must be a constant. With two or none the answer is false and the general
    // path decides.
    if (is_constant(left) == is_constant(right)) return false;
    const duckdb::LogicalTypeId id = (is_constant(left) ? left : right).return_type.id();
    return id == duckdb::LogicalTypeId::FLOAT || id == duckdb::LogicalTypeId::DOUBLE;
  }

  // A float column (or field) `op` a constant, on either side.
  std::optional<FloatMatch> float_match(Operator op, const duckdb::Expression& left, const duckdb::Expression& right,
                                        std::optional<FilterColumn>& floats) {
    const bool constant_first = is_constant(left);
    floats = float_value(constant_first ? right : left);
    if (!floats) return std::nullopt;
    // The match is always phrased from the column's side, so 5 < x is turned into x > 5 before the
    // constant is looked at.
    if (constant_first) op = to_operator(mirror(to_compare_operator(op)));
    std::optional<FloatMatch> match =
        FloatMatch::of(op, constant_value(constant_first ? left : right), floats->dtype, floats->type);
    if (!match) return unconvertible(constant_first ? left : right);
    return match;
  }

  std::optional<Expression> float_comparison(Operator op, const duckdb::Expression& left,
                                             const duckdb::Expression& right) {
    std::optional<FilterColumn> floats;
    std::optional<FloatMatch> match = float_match(op, left, right, floats);
    if (!match) return std::nullopt;
    return match->to_expression(floats->expr);
  }

  // A float BETWEEN two constants as one range of the column.
  std::optional<Expression> float_between(const duckdb::BoundBetweenExpression& expr) {
    const std::optional<Operator> low_op = comparison_operator(expr.LowerComparisonType());
    const std::optional<Operator> high_op = comparison_operator(expr.UpperComparisonType());
    if (!low_op || !high_op) return unconvertible(expr);
    std::optional<FilterColumn> floats;
    // Both calls convert the same input and fill `floats` with it, so it does not matter that the
    // second replaces the first.
    std::optional<FloatMatch> low = float_match(*low_op, *expr.input, *expr.lower, floats);
    if (!low) return std::nullopt;
    std::optional<FloatMatch> high = float_match(*high_op, *expr.input, *expr.upper, floats);
    if (!high) return std::nullopt;
    // The two one-sided matches are merged so that the column is tested by one expression and not
    // by two joined by AND.
    std::optional<FloatMatch> both = low->intersect(*high);
    if (!both) return unconvertible(expr);
    return both->to_expression(floats->expr);
  }

  // The struct column of a comparison of one with a constant.
  std::optional<FilterColumn> struct_side(const duckdb::Expression& left, const duckdb::Expression& right) {
    // None without a recorded failure means that this is no struct comparison, and compare() goes
    // on to operands().
    if (is_constant(left) == is_constant(right)) return std::nullopt;
    const duckdb::Expression& side = is_constant(left) ? right : left;
    if (side.return_type.id() != duckdb::LogicalTypeId::STRUCT) return std::nullopt;
    return column(side);
  }

  std::optional<Expression> comparison(const duckdb::BoundComparisonExpression& expr) {
    return compare(expr.GetExpressionType(), *expr.left, *expr.right);
  }

  std::optional<Expression> between(const duckdb::BoundBetweenExpression& expr) {
    // Both bounds must be float constants to form one range. Otherwise each bound is compared on
    // its own: x BETWEEN 1 AND y becomes x >= 1 AND x <= y, each half by its own rules.
    if (is_float_comparison(*expr.input, *expr.lower) && is_float_comparison(*expr.input, *expr.upper))
      return float_between(expr);
    std::optional<Expression> low = compare(expr.LowerComparisonType(), *expr.input, *expr.lower);
    if (!low) return std::nullopt;
    std::optional<Expression> high = compare(expr.UpperComparisonType(), *expr.input, *expr.upper);
    if (!high) return std::nullopt;
    return and_expr(std::move(*low), std::move(*high));
  }

  // `values` compared with every item of an IN list by `op`, joined by `join`.
  std::optional<Expression> each_item(const duckdb::BoundOperatorExpression& expr, Operator op, Operator join) {
    const auto& args = expr.children;
    if (args.size() < 2) return unconvertible(expr);
    // Float items are compared through float_comparison, since value() below would refuse a plain
    // float column.
    const duckdb::LogicalTypeId id = args[0]->return_type.id();
    if (id == duckdb::LogicalTypeId::FLOAT || id == duckdb::LogicalTypeId::DOUBLE) {
      std::vector<Expression> items;
      for (size_t i = 1; i < args.size(); ++i) {
        if (!is_constant(*args[i])) return fail("Failed to cast sub-expression");
        std::optional<Expression> item = float_comparison(op, *args[0], *args[i]);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return balanced(items, 0, items.size(), join);
    }
    std::optional<FilterColumn> values = value(*args[0]);
    if (!values) return std::nullopt;
    std::vector<Expression> items;
    for (size_t i = 1; i < args.size(); ++i) {
      // Only for equality, that is for IN. Under NOT IN a struct item goes on to constant(), which
      // refuses it.
      if (values->dtype.is_struct() && op == Operator::Eq && is_constant(*args[i])) {
        std::optional<Expression> equal = struct_equals(*values, constant_value(*args[i]));
        if (!equal) return unconvertible(*args[i]);
        items.push_back(std::move(*equal));
        continue;
      }
      // A NULL item has no scalar and fails the whole list here.
      std::optional<FilterColumn> item = constant(*args[i], *values);
      if (!item) return std::nullopt;
      // values->expr is copied, not moved, because the next item needs it again.
      items.push_back(binary_expr(op, values->expr, std::move(item->expr)));
    }
    return balanced(items, 0, items.size(), join);
  }

  // `values IN (items)` as one set lookup when the list is long enough;
  // none, with nothing failed, otherwise.
  std::optional<Expression> set_of(const duckdb::Expression& values, std::span<const duckdb::Value* const> items) {
    // Checked before anything is converted, so a short list costs nothing and leaves failure_
    // untouched.
    if (items.size() < kInSetMinItems) return std::nullopt;
    const duckdb::LogicalTypeId id = values.return_type.id();
    std::string kept = failure_;
    std::optional<FilterColumn> column =
        id == duckdb::LogicalTypeId::FLOAT || id == duckdb::LogicalTypeId::DOUBLE ? float_value(values) : value(values);
    failure_ = std::move(kept);  // the item-by-item form tells why it has none
    if (!column) return std::nullopt;
    return in_set(*column, items, session_);
  }

  // An IN or NOT IN list, as a set lookup when it is long and of constants.
  std::optional<Expression> in_list(const duckdb::BoundOperatorExpression& expr, bool negated) {
    const auto& args = expr.children;
    bool constants = args.size() > 1;
    std::vector<const duckdb::Value*> items;
    // Stops at the first item that is not a constant; the collected items are then ignored and
    // each_item decides.
    for (size_t i = 1; i < args.size() && constants; ++i) {
      constants = is_constant(*args[i]);
      if (constants) items.push_back(&constant_value(*args[i]));
    }
    if (constants) {
      // Negating the set keeps its nulls: NOT of null is null, so a null value stays unselected
      // under NOT IN as well.
      if (std::optional<Expression> set = set_of(*args[0], items)) return negated ? not_expr(std::move(*set)) : *set;
    }
    // The negated form follows from negating the OR: x NOT IN (1, 2) is x != 1 AND x != 2.
    return negated ? each_item(expr, Operator::NotEq, Operator::And) : each_item(expr, Operator::Eq, Operator::Or);
  }

  std::optional<Expression> operator_(const duckdb::BoundOperatorExpression& expr) {
    const auto& args = expr.children;
    switch (expr.GetExpressionType()) {
      case ExpressionType::OPERATOR_IS_NULL:
      case ExpressionType::OPERATOR_IS_NOT_NULL: {
        std::optional<FilterColumn> values = args.size() == 1 ? nulls_of(*args[0]) : unconvertible(expr);
        if (!values) return std::nullopt;
        return expr.GetExpressionType() == ExpressionType::OPERATOR_IS_NULL ? is_null(values->expr)
                                                                             : is_not_null(values->expr);
      }
      // Item by item, only lists of non-null constants: a NULL item makes a
      // miss null rather than false, which matters under NOT and OR. A set
      // lookup answers a NULL item as DuckDB does.
      case ExpressionType::COMPARE_IN: return in_list(expr, false);
      // Unequal to every item: null for a null value, as DuckDB's. A NULL
      // item makes every answer null or false; item by item, that list stays
      // with DuckDB.
      case ExpressionType::COMPARE_NOT_IN: return in_list(expr, true);
      // Operators without a case above, such as NOT over a whole condition, stay with DuckDB.
      default: return unconvertible(expr);
    }
  }

  // Both references are borrowed, so the lookup and the session must outlive the converter. The
  // entry points below use it for a single call.
  const ColumnLookup& column_of_;
  const TarnelSession& session_;
  std::string failure_;
};

// Gathers the table and column index of each reference in the tree. The set drops repeats, and two
// fields of one struct column count as that one column.
void collect_columns(const duckdb::Expression& expr, std::set<std::pair<duckdb::idx_t, duckdb::idx_t>>& columns) {
  if (expr.GetExpressionClass() == ExpressionClass::BOUND_COLUMN_REF) {
    const duckdb::ColumnBinding binding = expr.Cast<duckdb::BoundColumnRefExpression>().binding;
    columns.emplace(binding.table_index, binding.column_index);
  }
  duckdb::ExpressionIterator::EnumerateChildren(
      expr, [&](const duckdb::Expression& child) { collect_columns(child, columns); });
}

// Whether a comparison's side holds something other than columns, fields
// and constants, which DuckDB makes no plain table filter of.
bool computes_a_value(const duckdb::Expression& expr) {
  // A cast, a CASE or a function other than a field access settles it at once; other nodes are
  // searched through their children. So s.a = 5 gives false and x + 1 = 5 gives true.
  switch (expr.GetExpressionClass()) {
    case ExpressionClass::BOUND_CAST:
    case ExpressionClass::BOUND_CASE: return true;
    case ExpressionClass::BOUND_FUNCTION:
      if (expr.Cast<duckdb::BoundFunctionExpression>().function.name != "struct_extract") return true;
      break;
    default: break;
  }
  bool computes = false;
  duckdb::ExpressionIterator::EnumerateChildren(
      expr, [&](const duckdb::Expression& child) { computes = computes || computes_a_value(child); });
  return computes;
}

}  // namespace

TarnelResult<Expression> convert_filter_expression(const duckdb::Expression& expr, const ColumnLookup& column_of,
                                                   const TarnelSession& session) {
  // Needs a named converter because the failure text is read from it after the conversion.
  Converter converter(column_of, session);
  std::optional<Expression> converted = converter.convert(expr);
  if (!converted) return TarnelError::other(converter.failure());
  return std::move(*converted);
}

// Does the same conversion but drops the reason, for callers to whom a filter without a form is no
// error.
std::optional<Expression> filter_expression_to_tarnel(const duckdb::Expression& expr, const ColumnLookup& column_of,
                                                      const TarnelSession& session) {
  return Converter(column_of, session).convert(expr);
}

// Answers from the shape of the filter alone; true does not mean that it can be converted. An AND
// or a plain function call gives false.
bool becomes_no_table_filter(const duckdb::Expression& expr) {
  switch (expr.GetExpressionType()) {
    // a = 1 OR b = 2 gives true because it names two columns; a = 1 OR a = 2 names one and
    // computes nothing, so it gives false.
    case ExpressionType::CONJUNCTION_OR: return names_several_columns(expr) || computes_a_value(expr);
    case ExpressionType::COMPARE_NOT_IN: return true;
    case ExpressionType::COMPARE_IN:
    case ExpressionType::COMPARE_BETWEEN:
    case ExpressionType::OPERATOR_IS_NULL:
    case ExpressionType::OPERATOR_IS_NOT_NULL:
    // computes_a_value answers true for a CASE itself, so a CASE used as a filter gives true
    // whatever is inside it.
    case ExpressionType::CASE_EXPR: return computes_a_value(expr);
    case ExpressionType::COMPARE_EQUAL:
    case ExpressionType::COMPARE_NOTEQUAL:
    case ExpressionType::COMPARE_LESSTHAN:
    case ExpressionType::COMPARE_GREATERTHAN:
    case ExpressionType::COMPARE_LESSTHANOREQUALTO:
    case ExpressionType::COMPARE_GREATERTHANOREQUALTO: return names_several_columns(expr) || computes_a_value(expr);
    default: return false;
  }
}

bool names_several_columns(const duckdb::Expression& expr) {
  std::set<std::pair<duckdb::idx_t, duckdb::idx_t>> columns;
  collect_columns(expr, columns);
  // Distinct columns are counted, not mentions: x > 1 OR x < 0 names one.
  return columns.size() > 1;
}

}  // namespace tarnel::sql
