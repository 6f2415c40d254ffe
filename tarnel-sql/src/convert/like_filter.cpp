/*
 * Rewrites DuckDB's string matching functions with a constant pattern as one LIKE expression that
 * escapes with a backslash. `like_filter_to_expression` tells the function by its name;
 * `like_pattern` carries a LIKE pattern over to the backslash, and `literal_pattern` quotes the
 * text of prefix, suffix and contains, where % and _ are plain characters.
 */
#include "convert/like_filter.hpp"

#include <duckdb/planner/expression/bound_constant_expression.hpp>
#include <duckdb/planner/expression/bound_function_expression.hpp>

#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/scalar_fn/fns/like/like.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>

namespace tarnel::sql {
namespace {

bool is_wildcard_or_escape(char c) { return c == '%' || c == '_' || c == '\\'; }

std::optional<std::string> constant_text(const duckdb::Expression& expr) {
  if (expr.GetExpressionClass() != duckdb::ExpressionClass::BOUND_CONSTANT) return std::nullopt;
  const duckdb::Value& value = expr.Cast<duckdb::BoundConstantExpression>().value;
  if (value.IsNull() || value.type().id() != duckdb::LogicalTypeId::VARCHAR) return std::nullopt;
  return duckdb::StringValue::Get(value);
}

}  // namespace

std::optional<std::string> like_pattern(std::string_view pattern, std::string_view escape) {
  // The loop compares single bytes, so an escape of several bytes, such as a non-ASCII character,
  // gives none.
  if (escape.size() > 1) return std::nullopt;
  std::string ours;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (!escape.empty() && c == escape[0]) {
      // An escape at the very end has nothing to escape; stopping here also keeps the read of
      // pattern[i] in range.
      if (++i == pattern.size()) return std::nullopt;
      ours += '\\';
      ours += pattern[i];
    } else {
      if (c == '\\') ours += '\\';
      ours += c;
    }
  }
  return ours;
}

std::string literal_pattern(std::string_view text) {
  std::string ours;
  // Going byte by byte is enough for UTF-8, where no byte of a multibyte character equals an ASCII
  // one.
  for (const char c : text) {
    if (is_wildcard_or_escape(c)) ours += '\\';
    ours += c;
  }
  return ours;
}

std::optional<Expression> like_filter_to_expression(
    const duckdb::Expression& expr, const std::function<std::optional<Expression>(const duckdb::Expression&)>& column) {
  if (expr.GetExpressionClass() != duckdb::ExpressionClass::BOUND_FUNCTION) return std::nullopt;
  const auto& function = expr.Cast<duckdb::BoundFunctionExpression>();
  const std::string& name = function.function.name;
  const auto& args = function.children;
  if (args.size() < 2 || args.size() > 3 || args[0]->return_type.id() != duckdb::LogicalTypeId::VARCHAR)
    return std::nullopt;
  const std::optional<std::string> text = constant_text(*args[1]);
  // With two arguments the escape is present but empty, so the test below then depends on the
  // pattern alone.
  std::optional<std::string> escape = args.size() == 3 ? constant_text(*args[2]) : std::string();
  if (!text || !escape) return std::nullopt;

  std::optional<std::string> pattern;
  LikeOptions options;
  // A name outside these branches, or an argument count its branch does not take, leaves `pattern`
  // unset and gives none.
  if (name == "~~" || name == "!~~") {
    if (args.size() == 2) pattern = like_pattern(*text, "");
    options.negated = name == "!~~";
  } else if (name == "like_escape" || name == "not_like_escape") {
    if (args.size() == 3) pattern = like_pattern(*text, *escape);
    options.negated = name == "not_like_escape";
  } else if (args.size() == 2 && (name == "prefix" || name == "starts_with")) {
    // The prefix 50% becomes 50\%%, whose first % is literal and whose last matches any rest.
    pattern = literal_pattern(*text) + "%";
  } else if (args.size() == 2 && (name == "suffix" || name == "ends_with")) {
    pattern = "%" + literal_pattern(*text);
  } else if (args.size() == 2 && name == "contains") {
    pattern = "%" + literal_pattern(*text) + "%";
  }
  if (!pattern) return std::nullopt;
  std::optional<Expression> strings = column(*args[0]);
  if (!strings) return std::nullopt;
  return like_expr(std::move(*strings), lit(Scalar::from_str(*pattern)), options);
}

}  // namespace tarnel::sql
