// Merge: the merge rule over types, arrays and rewrite nodes; option bytes.
#include <gtest/gtest.h>

#include "../zip/value_columns.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/merge/merge.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"

namespace tarnel {
namespace {

using test::Vals;

// Checks how several structs are merged into one, at the level of types, of arrays and of lazy
// nodes that are rewritten into simpler functions. The way duplicates are handled is an option of
// the function: either the last argument with a field wins, or a duplicate is an error. That
// option is also what gets serialized, printed and consulted for whether the function can fail.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);
const DType kUtf8 = DType::utf8(Nullability::NonNullable);
const DType kBool = DType::boolean(Nullability::NonNullable);

// Names and types are matched by position, so both lists must have the same length.
DType st(FieldNames names, std::vector<DType> dtypes, Nullability n = Nullability::NonNullable) {
  return DType::struct_(StructFields::from_dtypes(std::move(names), std::move(dtypes)), n);
}

ScalarFnRef merge_fn(DuplicateHandling h) { return make_scalar_fn<MergeFn>(MergeOptions{h}); }

TEST(Merge, ReturnType) {
  // The field b occurs in both structs. Under RightMost it keeps its place from the first struct,
  // between a and c, but takes the type i64 from the second. Under Error the same arguments are
  // refused and the field is named.
  const std::vector<DType> args = {st({"a", "b"}, {kI32, kUtf8}), st({"b", "c"}, {kI64, kBool})};
  EXPECT_EQ(merge_fn(DuplicateHandling::RightMost).return_dtype(args).value(),
            st({"a", "b", "c"}, {kI32, kI64, kBool}));
  EXPECT_EQ(merge_fn(DuplicateHandling::Error).return_dtype(args).error().to_string(),
            "Other error: merge: duplicate fields in children: b");
  // Merging nothing is allowed and gives a non-nullable struct without fields.
  EXPECT_EQ(merge_fn(DuplicateHandling::RightMost).return_dtype(std::vector<DType>{}).value(),
            st({}, {}));
  // A nullable struct is refused even as the sole argument, where no field could clash.
  EXPECT_EQ(merge_fn(DuplicateHandling::RightMost)
                .return_dtype(std::vector<DType>{st({"a"}, {kI32}, Nullability::Nullable)})
                .error()
                .to_string(),
            "Other error: merge expects non-nullable input");
  EXPECT_EQ(merge_fn(DuplicateHandling::RightMost).return_dtype(std::vector<DType>{kI32}).error().to_string(),
            "Other error: merge expects struct input");
}

TEST(Merge, ExecutesAndRewrites) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef left = StructArray::new_unchecked(FieldNames{"a", "b"},
                                                   {test::column<int32_t>({1, 2}), test::column<int32_t>({3, 4})}, 2,
                                                   Validity::non_nullable())
                            .value();
  const ArrayRef right =
      StructArray::new_unchecked(FieldNames{"b"}, {test::column<int32_t>({5, 6})}, 2, Validity::non_nullable()).value();
  const ArrayRef merged = test::run(merge_fn(DuplicateHandling::RightMost), {left, right}, 2, ctx).value();
  const StructArray out = *StructArray::from_array(merged);
  EXPECT_EQ(out.nfields(), 2u);
  // Field 1 is b, and it must hold the right struct's 5 and 6 instead of the left one's 3 and 4.
  EXPECT_EQ(test::values_of<int32_t>(out.field(1)), (Vals<int32_t>{5, 6}));
  // Without arguments there is no column to take a length from, so the three rows come from the
  // execution arguments alone.
  EXPECT_EQ(test::run(merge_fn(DuplicateHandling::RightMost), {}, 3, ctx)->len(), 3u);

  // The lazy merge becomes a pack of field reads, each from the last argument having it.
  const ArrayRef lazy = ScalarFnArray::try_new(merge_fn(DuplicateHandling::RightMost), {left, right}).value();
  // The rewrite returns an optional, which would be empty if the function offered no replacement
  // for the node.
  const std::optional<ArrayRef> pack_array =
      ScalarFnArray::reduce_by_function(lazy, merge_fn(DuplicateHandling::RightMost)).value();
  ASSERT_TRUE(pack_array.has_value());
  const ScalarFnArray packed = *ScalarFnArray::from_array(*pack_array);
  EXPECT_TRUE(packed.scalar_fn().is<PackFn>());
  // Child 1 of the pack stands for b. It must read b from the right struct itself, checked by
  // pointer, so the left struct's b plays no part in the result.
  EXPECT_EQ(packed.children()[1].data<ScalarFn>().scalar_fn, get_item_fn("b"));
  EXPECT_TRUE(packed.children()[1].nth_child(0)->ptr_eq(right));
  // Executing the rewritten node must give the same values as the direct merge above.
  EXPECT_EQ(test::values_of<int32_t>(StructArray::from_array(test::canonical(*pack_array))->field(1)),
            (Vals<int32_t>{5, 6}));
}

TEST(Merge, OptionBytesAndFlags) {
  // The option is stored as a single byte, 1 for Error and 0 for RightMost.
  EXPECT_EQ(*merge_fn(DuplicateHandling::Error).serialize().value(), std::vector<uint8_t>{1});
  // A duplicate field can make the merge fail under Error, while RightMost resolves it, so the
  // flag follows the option.
  EXPECT_TRUE(merge_fn(DuplicateHandling::Error).is_fallible());
  EXPECT_FALSE(merge_fn(DuplicateHandling::RightMost).is_fallible());
  const std::vector<uint8_t> zero = {0};
  const std::vector<uint8_t> one = {1};
  EXPECT_EQ(MergeFn::deserialize(zero, array_library_session()).value(), merge_fn(DuplicateHandling::RightMost));
  EXPECT_EQ(MergeFn::deserialize(one, array_library_session()).value(), merge_fn(DuplicateHandling::Error));
  // An unknown value, no bytes at all and one byte too many are each refused. The last begins with
  // a valid 0, so the length has to be checked as well as the value.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{2}, std::vector<uint8_t>{}, std::vector<uint8_t>{0, 0}}) {
    EXPECT_EQ(MergeFn::deserialize(bad, array_library_session()).error().to_string(),
              "Other error: invalid metadata for Merge expression");
  }
  EXPECT_EQ(merge({root(), root()}).to_string(), "tarnel.merge($, $, opts=RightMost)");
}

}  // namespace
}  // namespace tarnel
