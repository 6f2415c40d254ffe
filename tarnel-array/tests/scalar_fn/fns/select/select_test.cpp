// Select: include and exclude lists over types, arrays and expressions; option bytes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../zip/value_columns.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/array/scalar_fn/fns/select/select.hpp"

namespace tarnel {
namespace {

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
// Differs from kI32 only in nullability, so the tests can tell the fields "a" and "c" apart by
// type when they are reordered or dropped.
const DType kI32Null = kI32.as_nullable();
const DType kUtf8 = DType::utf8(Nullability::NonNullable);

// n is the nullability of the struct alone. The fields keep their own: "a" and "b" are
// non-nullable and "c" is nullable in either case.
DType abc(Nullability n) {
  return DType::struct_(StructFields::from_dtypes(FieldNames{"a", "b", "c"}, {kI32, kUtf8, kI32Null}), n);
}

// Answers every type question with the one type it was given, without looking at the expression.
// This lets simplify be called directly, with the type of the select's child chosen by the test.
struct FixedType final : SimplifyCtx {
  explicit FixedType(DType d) : dtype(std::move(d)) {}
  TarnelResult<DType> return_dtype(const Expression&) const override { return dtype; }
  DType dtype;
};

ScalarFnRef sel(FieldSelection s) { return make_scalar_fn<SelectFn>(std::move(s)); }

TEST(Select, ReturnType) {
  const DType st = abc(Nullability::Nullable);
  // An include list sets the order of the result: "c" comes before "a" although the struct has
  // them the other way round. The nullability of the struct is carried over.
  EXPECT_EQ(sel(FieldSelection::include({"c", "a"})).return_dtype(std::vector<DType>{st}).value(),
            DType::struct_(StructFields::from_dtypes(FieldNames{"c", "a"}, {kI32Null, kI32}), Nullability::Nullable));
  // An exclude list keeps the order of the struct, and a name the struct lacks, here "zz", is
  // ignored.
  EXPECT_EQ(sel(FieldSelection::exclude({"b", "zz"})).return_dtype(std::vector<DType>{st}).value(),
            DType::struct_(StructFields::from_dtypes(FieldNames{"a", "c"}, {kI32, kI32Null}), Nullability::Nullable));
  // An include list is strict where an exclude list is not: a wanted field that is absent has no
  // type to give, so the type rule fails.
  EXPECT_EQ(sel(FieldSelection::include({"zz"})).return_dtype(std::vector<DType>{st}).error().to_string(),
            "Other error: zz not found");
  EXPECT_EQ(sel(FieldSelection::include({"a"})).return_dtype(std::vector<DType>{kI32}).error().to_string(),
            "Other error: Select child not a struct dtype");
}

TEST(Select, Executes) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef st = StructArray::new_unchecked(
                          FieldNames{"a", "b"}, {test::column<int32_t>({1, 2}), test::utf8_column({"x", "y"})}, 2,
                          Validity::non_nullable())
                          .value();
  // The fields are swapped so that the order of the list shows in the executed struct too, not
  // just in its type.
  const ArrayRef swapped = test::run(sel(FieldSelection::include({"b", "a"})), {st}, 2, ctx).value();
  EXPECT_EQ(StructArray::from_array(swapped)->struct_fields().names()[0].view(), "b");
  // Dropping "a" leaves "b" as field 0, and the absent "zz" is again ignored.
  const ArrayRef kept = test::run(sel(FieldSelection::exclude({"a", "zz"})), {st}, 2, ctx).value();
  EXPECT_EQ(test::strings_of(StructArray::from_array(kept)->field(0)), (test::Strs{"x", "y"}));
  // The same mistake has another wording here than in the type rule, which says "zz not found".
  // Both texts are pinned.
  EXPECT_EQ(test::run(sel(FieldSelection::include({"zz"})), {st}, 2, ctx).error().to_string(),
            "Other error: Unknown field zz");
}

TEST(Select, SimplifiesOverTheRootIntoAPack) {
  const Expression over_root = select({"a", "c"}, root());
  // The result has two layers: an error if the child has an unfit type, and otherwise an optional
  // that is empty when there is nothing to rewrite. The checks below open them in that order.
  const auto simplify = [](const Expression& e, DType scope) {
    return e.scalar_fn().simplify(e, FixedType(std::move(scope)));
  };
  EXPECT_EQ(*simplify(over_root, abc(Nullability::NonNullable)).value(),
            pack(FieldNames{"a", "c"}, Nullability::NonNullable, {get_item("a", root()), get_item("c", root())}));
  // A nullable struct keeps its select unless every kept field is nullable.
  EXPECT_FALSE(simplify(over_root, abc(Nullability::Nullable)).value().has_value());
  // Over the nullable struct the list {a, c} is held back by "a", a plain i32. With "c" alone,
  // which is i32?, the rewrite goes through, and the pack takes the nullability of the struct.
  EXPECT_EQ(*simplify(select({"c"}, root()), abc(Nullability::Nullable)).value(),
            pack(FieldNames{"c"}, Nullability::Nullable, {get_item("c", root())}));
  // An empty selection is an empty pack whatever the child.
  const Expression none = select({}, get_item("s", root()));
  // No field is read, so the child drops out of the result altogether. Only its nullability
  // survives, as that of the empty pack.
  EXPECT_EQ(*simplify(none, abc(Nullability::Nullable)).value(), pack(FieldNames{}, Nullability::Nullable, {}));
  // A selection that is not empty is rewritten over the root only. Over get_item("s") it stays a
  // select, even though the struct is non-nullable here.
  EXPECT_FALSE(simplify(select({"a"}, get_item("s", root())), abc(Nullability::NonNullable)).value().has_value());
  // A child that is no struct is an error, not an empty optional, so a badly typed expression is
  // not passed over as one that cannot be simplified.
  EXPECT_EQ(simplify(over_root, kI32).error().to_string(),
            "Other error: Select child must return a struct dtype, however it was a i32");
}

// A listed name the child lacks, kept or dropped, fails the optimizer with
// both lists in their debug forms.
TEST(Select, OptimizingASelectionOfAnAbsentFieldFails) {
  const DType ab = DType::struct_(StructFields::from_dtypes(FieldNames{"a", "b"}, {kI32, kUtf8}), Nullability::NonNullable);
  // The optimizer is stricter than the type rule and execution: those ignore an excluded name that
  // is absent, while here it fails just as an included one does.
  const std::pair<Expression, const char*> cases[] = {
      {select({"d"}, root()), "Include(FieldNames([FieldName(\"d\")]))"},
      {select_exclude({"d"}, root()), "Exclude(FieldNames([FieldName(\"d\")]))"},
  };
  for (const auto& [expression, selection] : cases) {
    EXPECT_EQ(expression.optimize(ab).error().to_string(),
              fmt::format("Other error: Select fields {} must be a subset of child fields "
                          "FieldNames([FieldName(\"a\"), FieldName(\"b\")])",
                          selection));
  }
}

TEST(Select, TextAndOptionBytes) {
  EXPECT_EQ(select({"a", "b"}, root()).to_string(), "${a, b}");
  EXPECT_EQ(select_exclude({"a", "b"}, root()).to_string(), "${~ a, b}");
  // The function without a child has its own text form: the tilde stands before the braces, not
  // inside them as in the expression above.
  EXPECT_EQ(sel(FieldSelection::exclude({"a"})).to_string(), "tarnel.select(~{a})");
  struct Case {
    FieldSelection selection;
    std::vector<uint8_t> bytes;
  };
  // The two empty lists mean opposite things, keep everything and keep nothing, so they must
  // encode to different bytes and come back as the same kind of list.
  const Case cases[] = {
      {FieldSelection::exclude({}), {0x12, 0x00}},
      {FieldSelection::include({}), {0x0A, 0x00}},
      {FieldSelection::include({"a"}), {0x0A, 0x03, 0x0A, 0x01, 0x61}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.selection.encode(), c.bytes);
    EXPECT_EQ(FieldSelection::decode(c.bytes).value(), c.selection);
  }
  // Since even an empty list writes some bytes, no bytes at all stand for neither kind. Decoding
  // reports that as an error and does not fall back on a default selection.
  EXPECT_EQ(FieldSelection::decode({}).error().to_string(), "Other error: SelectOpts missing opts field");
}

}  // namespace
}  // namespace tarnel
