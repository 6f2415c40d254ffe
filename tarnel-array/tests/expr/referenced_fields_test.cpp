// Which fields of the scope an expression reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tarnel/array/expr/referenced_fields.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/select/select.hpp"

namespace tarnel {
namespace {

DType i32_type() { return DType::primitive(PType::I32, Nullability::NonNullable); }

// {a: {b: i32, e: i32}, c: i32, d: i32}
DType scope() {
  // The nested struct lets the cases tell a read of all of a from a read of a.b alone.
  const DType a = DType::struct_(StructFields::from_dtypes(FieldNames{"b", "e"}, {i32_type(), i32_type()}),
                                 Nullability::NonNullable);
  return DType::struct_(StructFields::from_dtypes(FieldNames{"a", "c", "d"}, {a, i32_type(), i32_type()}),
                        Nullability::NonNullable);
}

// The parent defaults to the scope, so paths are written from the inside out: field("b",
// field("a")) is a.b.
Expression field(const char* name, Expression of = root()) { return get_item(FieldName(name), std::move(of)); }
Expression i32(int32_t v) { return lit(Scalar::from_i32(v)); }

// "a.b" per path, "" for the whole scope, sorted.
std::vector<std::string> texts(const FieldPathSet& paths) {
  std::vector<std::string> out;
  for (const FieldPath& path : paths) {
    std::string text;
    for (const Field& step : path.steps()) {
      // The dot goes in only between steps; a path without steps gives an empty text.
      if (!text.empty()) text += '.';
      text += step.name() != nullptr ? step.name()->str() : "[]";
    }
    out.push_back(text);
  }
  // The set's own order is not relied on, so the expected lists below must be written in sorted
  // order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReferencedFieldPaths, PathsFromTheScope) {
  struct Case {
    const char* name;
    Expression expr;
    std::vector<std::string> paths;
  };
  // Selections narrow what is read: field c of a selection of c and d reads c alone, and excluding
  // a leaves c and d, the scope's other fields. Functions other than field access and selection
  // need their whole input, so is_null over a gives a and not its inner fields. The whole scope is
  // one path without steps, while a literal reads nothing and gives an empty set.
  const Case cases[] = {
      {"nested field", field("b", field("a")), {"a.b"}},
      {"selection read whole", select(FieldNames{"c", "d"}, root()), {"c", "d"}},
      {"field of a selection", field("c", select(FieldNames{"c", "d"}, root())), {"c"}},
      {"excluded fields", select_exclude(FieldNames{"a"}, root()), {"c", "d"}},
      {"both operands", and_expr(gt_expr(field("c"), i32(1)), lt_expr(field("d"), i32(2))), {"c", "d"}},
      {"same field twice", gt_expr(field("c"), field("c")), {"c"}},
      {"the whole scope", root(), {""}},
      {"a function of the scope reads it whole", cast(root(), scope()), {""}},
      {"a function of a struct field reads it whole", is_null(field("a")), {"a"}},
      {"no root at all", i32(1), {}},
      {"selection inside a struct field", select(FieldNames{"b"}, field("a")), {"a.b"}},
  };
  for (const Case& c : cases) {
    TarnelResult<FieldPathSet> paths = referenced_field_paths(c.expr, scope());
    // Must be an assertion, as the set is read from the result right after it.
    ASSERT_TRUE(paths.ok()) << c.name << ": " << paths.error().to_string();
    EXPECT_EQ(texts(*paths), c.paths) << c.name;
  }
}

TEST(ReferencedFieldPaths, ExpressionsThatDoNotFitTheScopeFail) {
  // A missing field fails for a field access as well as for a selection. The messages differ, and
  // only a part of each is compared.
  const std::pair<Expression, std::string> cases[] = {
      {field("zzz"), "Couldn't find the zzz field in the input scope"},
      {select(FieldNames{"zzz"}, root()), "zzz not found"},
  };
  for (const auto& [expr, message] : cases) {
    TarnelResult<FieldPathSet> paths = referenced_field_paths(expr, scope());
    ASSERT_FALSE(paths.ok()) << expr;
    EXPECT_NE(paths.error().to_string().find(message), std::string::npos) << paths.error().to_string();
  }
}

}  // namespace
}  // namespace tarnel
