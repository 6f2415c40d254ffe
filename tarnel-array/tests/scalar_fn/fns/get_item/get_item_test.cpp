// Get-item: types, field access over nullable structs, the pack rules, bytes and text.
#include <gtest/gtest.h>

#include "../zip/value_columns.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"

namespace tarnel {
namespace {

using test::Vals;

// Both types are non-nullable, so a nullable result type in these tests can only have come from
// the struct around the field.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kUtf8 = DType::utf8(Nullability::NonNullable);

// Four rows whose two columns hold no nulls; the only nulls are those of the struct's own
// validity. A null read back from a field was therefore put there by get-item.
ArrayRef ab_struct(Validity validity) {
  return StructArray::new_unchecked(FieldNames{"a", "b"},
                                    {test::column<int32_t>({1, 2, 3, 4}), test::utf8_column({"p", "q", "r", "s"})}, 4,
                                    std::move(validity))
      .value();
}

TEST(GetItem, ReturnType) {
  const StructFields fields = StructFields::from_dtypes(FieldNames{"a", "b"}, {kI32, kUtf8});
  const DType plain = DType::struct_(fields, Nullability::NonNullable);
  const ScalarFnRef b = get_item_fn("b");
  EXPECT_EQ(b.return_dtype(std::vector<DType>{plain}).value(), kUtf8);
  // A row that is missing as a whole has no field either, so a nullable struct makes the
  // non-nullable "a" nullable.
  EXPECT_EQ(get_item_fn("a").return_dtype(std::vector<DType>{plain.as_nullable()}).value(), kI32.as_nullable());
  // A struct that lacks the field and an input that is no struct at all end in the same error
  // text.
  for (const DType& input : {plain, kI32}) {
    EXPECT_EQ(get_item_fn("c").return_dtype(std::vector<DType>{input}).error().to_string(),
              "Other error: Couldn't find the c field in the input scope");
  }
}

TEST(GetItem, ExecutesOverPlainAndNullableStructs) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef plain = ab_struct(Validity::non_nullable());
  const ArrayRef b = test::run(get_item_fn("b"), {plain}, 4, ctx).value();
  // With no struct nulls to merge in, the child itself comes back: the check is on the pointer,
  // not on equal values.
  EXPECT_TRUE(b.ptr_eq(StructArray::from_array(plain)->field(1)));

  const ArrayRef holes = ab_struct(Validity::from_array(test::bool_column({true, false, true, false})));
  // The column still stores 2 and 4 in the rows where the struct is null; they must read as null,
  // not show through.
  const ArrayRef a = test::canonical(get_item_array(holes, "a").value());
  EXPECT_EQ(a.dtype(), kI32.as_nullable());
  EXPECT_EQ(test::values_of<int32_t>(a), (Vals<int32_t>{1, std::nullopt, 3, std::nullopt}));

  // The type follows the struct's declared nullability, not whether a null occurs: nothing is null
  // here, yet the result stays nullable.
  const ArrayRef all_valid = test::canonical(get_item_array(ab_struct(Validity::all_valid()), "a").value());
  EXPECT_EQ(all_valid.dtype(), kI32.as_nullable());
  EXPECT_EQ(test::values_of<int32_t>(all_valid), (Vals<int32_t>{1, 2, 3, 4}));

  // Execution looks the name up for itself and words the error differently from the type check,
  // listing the names it found.
  EXPECT_EQ(test::run(get_item_fn("c"), {plain}, 4, ctx).error().to_string(),
            "Other error: Field c not found in struct array with names [\"a\", \"b\"]");
}

TEST(GetItem, PackRules) {
  const Expression x = lit(Scalar::from_i32(1));
  const Expression y = lit(Scalar::from_i32(2));
  const Expression plain = pack(FieldNames{"a", "b"}, Nullability::NonNullable, {x, y});
  EXPECT_EQ(get_item("b", plain).scalar_fn().simplify_untyped(get_item("b", plain)).value(),
            std::optional<Expression>(y));
  // Taking y straight out of a nullable pack would lose the pack's nullability, so the rule wraps
  // it in a mask that is constantly true.
  const Expression nullable = pack(FieldNames{"a", "b"}, Nullability::Nullable, {x, y});
  const Expression masked = *get_item("b", nullable).scalar_fn().simplify_untyped(get_item("b", nullable)).value();
  EXPECT_EQ(masked, mask_expr(y, lit(Scalar::boolean(true, Nullability::NonNullable))));
  // With a repeated name the first field wins: "a" gives x, which is 1, and not y, which is 2.
  const Expression repeated = pack(FieldNames{"a", "a"}, Nullability::NonNullable, {x, y});
  EXPECT_EQ(*get_item("a", repeated).scalar_fn().simplify_untyped(get_item("a", repeated)).value(), x);
  // An unknown name makes the rule itself fail; it does not merely decline to rewrite.
  EXPECT_EQ(get_item("c", plain).scalar_fn().simplify_untyped(get_item("c", plain)).error().to_string(),
            "Other error: Cannot find field c in pack fields [\"a\", \"b\"]");

  // Over arrays the rule rewrites without executing.
  const ArrayRef packed_lazy = ScalarFnArray::try_new(make_scalar_fn<PackFn>(PackOptions{FieldNames{"a"}, Nullability::NonNullable}),
                                                      {test::column<int32_t>({5, 6})})
                                   .value();
  const ArrayRef found = ScalarFnArray::try_new(get_item_fn("a"), {packed_lazy}).value();
  // An empty optional would mean that no rule applied, so it is asserted before the dereference.
  // The rewritten array is the pack's own child, 5 and 6.
  const std::optional<ArrayRef> rewritten = ScalarFnArray::reduce_by_function(found, get_item_fn("a")).value();
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(test::values_of<int32_t>(*rewritten), (Vals<int32_t>{5, 6}));
}

TEST(GetItem, OptionBytesAndText) {
  EXPECT_EQ(*get_item_fn("a").serialize().value(), (std::vector<uint8_t>{0x0A, 0x01, 0x61}));
  EXPECT_EQ(*get_item_fn("").serialize().value(), std::vector<uint8_t>{});
  const std::vector<uint8_t> bytes = {0x0A, 0x01, 0x61};
  EXPECT_EQ(GetItemFn::deserialize(bytes, array_library_session()).value(), get_item_fn("a"));
  // The length byte claims five bytes but one follows, so decoding must report an error and not a
  // shortened name.
  const std::vector<uint8_t> bad = {0x0A, 0x05, 0x61};
  EXPECT_EQ(GetItemFn::deserialize(bad, array_library_session()).error().kind(), ErrorKind::Protobuf);
  EXPECT_EQ(get_item("a", root()).to_string(), "$.a");
}

}  // namespace
}  // namespace tarnel
