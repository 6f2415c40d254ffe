/*
 * Checks which fields scan_field_masks selects for a projection, an optional filter and a row
 * type. The cases build expressions over one small table type; described then turns the resulting
 * masks into sorted dotted paths, which are compared as text. The order in which masks are
 * produced therefore does not matter, but the expected lists must be written in sorted order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/scalar_fn/fns/pack/pack.hpp>

#include "tarnel/scan/scan_field_masks.hpp"

namespace tarnel {
namespace {

const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);

// The struct column s is there to give paths of more than one step, such as "s.u".
DType table() {
  DType inner = DType::struct_(StructFields::from_pairs({{FieldName("u"), i64}, {FieldName("v"), i64}}),
                               Nullability::NonNullable);
  return DType::struct_(
      StructFields::from_pairs({{FieldName("a"), i64}, {FieldName("b"), i64}, {FieldName("c"), i64}, {FieldName("s"), inner}}),
      Nullability::NonNullable);
}

// An empty list of names gives a struct without fields, which is how the count(*) case asks for no
// column.
Expression columns(std::vector<std::string> names) {
  std::vector<FieldName> fields;
  std::vector<Expression> children;
  for (const std::string& name : names) {
    fields.emplace_back(name);
    children.push_back(get_item(FieldName(name), root()));
  }
  return pack(FieldNames(std::move(fields)), Nullability::NonNullable, std::move(children));
}

// Each mask as the dotted path it selects from; "*" for the whole value.
std::vector<std::string> described(const std::vector<FieldMask>& masks) {
  std::vector<std::string> out;
  for (const FieldMask& mask : masks) {
    if (mask.selects_all()) {
      out.emplace_back("*");
      continue;
    }
    // Null when the mask is of another kind. The path loop then has nothing to walk and "?" is
    // listed, so an unexpected kind fails the comparison instead of passing unseen.
    const auto* prefix = std::get_if<FieldMask::Prefix>(&mask.variant());
    std::string path;
    for (const Field& step : prefix ? prefix->path.steps() : std::vector<Field>{}) {
      // A dot goes before every step but the first, so s followed by u reads "s.u". A step without
      // a name is shown as "[]".
      path += (path.empty() ? "" : ".") + (step.is_name() ? step.name()->str() : std::string("[]"));
    }
    out.push_back(prefix ? path : "?");
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ScanFieldMasks, TheFieldsOfTheProjectionAndTheFilter) {
  const Expression b_positive = gt_expr(get_item("b", root()), lit(Scalar::primitive<int64_t>(0, Nullability::NonNullable)));
  struct Case {
    std::string name;
    Expression projection;
    std::optional<Expression> filter;
    std::vector<std::string> masks;
  };
  // A mask that covers another replaces it: s with a filter on s.u leaves "s", and the whole row
  // with a filter on b leaves "*". A column used by both sides is listed once.
  const Case cases[] = {
      {"one column", columns({"a"}), std::nullopt, {"a"}},
      {"filter adds its column", columns({"a"}), b_positive, {"a", "b"}},
      {"filter on a projected column", columns({"b"}), b_positive, {"b"}},
      {"a nested field", get_item("u", get_item("s", root())), std::nullopt, {"s.u"}},
      {"a struct and a field of it", columns({"s"}),
       gt_expr(get_item("u", get_item("s", root())), lit(Scalar::primitive<int64_t>(0, Nullability::NonNullable))),
       {"s"}},
      {"the whole row and a filter", root(), b_positive, {"*"}},
      {"no column (count(*))", columns({}), std::nullopt, {}},
      {"the whole row", root(), std::nullopt, {"*"}},
  };
  for (const Case& c : cases) {
    auto masks = scan_field_masks(c.projection, c.filter, table());
    ASSERT_TRUE(masks.ok()) << c.name << ": " << masks.error().to_string();
    EXPECT_EQ(described(*masks), c.masks) << c.name;
  }
}

TEST(ScanFieldMasks, AScanOfAnythingButAStructReadsTheWholeValue) {
  // A plain integer type has no fields to choose from, so the root expression can only mean the
  // whole value.
  auto masks = scan_field_masks(root(), std::nullopt, i64);
  ASSERT_TRUE(masks.ok());
  EXPECT_EQ(described(*masks), std::vector<std::string>{"*"});
}

TEST(ScanFieldMasks, AnExpressionThatDoesNotFitTheTypeIsAnError) {
  EXPECT_FALSE(scan_field_masks(get_item("missing", root()), std::nullopt, table()).ok());
}

}  // namespace
}  // namespace tarnel
