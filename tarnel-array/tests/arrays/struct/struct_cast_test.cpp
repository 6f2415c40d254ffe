// Struct casts: fields matched by position or by name, added nullable fields
// as nulls, dropped fields, and the two validity paths (the reduce rule never
// computes, the kernel may).
#include <gtest/gtest.h>

#include "cast_compare_testing.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/struct/struct_cast.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

using namespace cast_compare_test;
using Rows = std::vector<std::string>;

// Casts a three-row struct {a: i32, b: i32} to various targets and checks what the registered
// kernels answer. cast_parent wraps the struct in a lazy cast and run_kernels asks about child 0.
// The answer has three forms: an error, an empty optional when the kernels decline, or an array
// whose dtype and rows are compared. One test also calls struct_cast_reduce on the same parent, to
// show which validities the rule leaves to the kernel.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);
const DType kI64N = DType::primitive(PType::I64, Nullability::Nullable);

DType struct_of(FieldNames names, std::vector<DType> types, Nullability n) {
  return DType::struct_(StructFields::from_dtypes(std::move(names), std::move(types)), n);
}

// {a: i32, b: i32} of three rows, nullable when `validity` is.
ArrayRef ab(Validity validity) {
  // The fields hold no nulls of their own, so a null row in these tests comes from the struct's
  // validity.
  return *StructArray::try_new_with_fields({prims<int32_t>({1, 2, 3}), prims<int32_t>({10, 20, 30})},
                                           StructFields::from_dtypes(FieldNames{"a", "b"}, {kI32, kI32}), 3,
                                           std::move(validity));
}

// Row 1 is the null one; rows 0 and 2 are valid.
ArrayRef one_null() {
  return BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array();
}

class StructCast : public ::testing::Test {
 protected:
  // The test framework makes a new fixture object for each test, so the context is not carried
  // from one test to the next.
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(StructCast, FieldsFollowTheTargetsNamesAndTypes) {
  struct Case {
    const char* name;
    DType target;
    Rows expected;
  };
  // The source has two fields in every case. "Reordered" shows matching by name: by position, b
  // would read 1, 2, 3. "Added" also has two target fields, yet c does not take over b's 10, 20,
  // 30; it is filled with nulls and b is dropped.
  const Case cases[] = {
      {"widened in place", struct_of({"a", "b"}, {kI64, kI64}, Nullability::NonNullable),
       {"{a: 1i64, b: 10i64}", "{a: 2i64, b: 20i64}", "{a: 3i64, b: 30i64}"}},
      {"reordered by name", struct_of({"b", "a"}, {kI32, kI64}, Nullability::NonNullable),
       {"{b: 10i32, a: 1i64}", "{b: 20i32, a: 2i64}", "{b: 30i32, a: 3i64}"}},
      {"added nullable field", struct_of({"a", "c"}, {kI32, kI64N}, Nullability::NonNullable),
       {"{a: 1i32, c: null}", "{a: 2i32, c: null}", "{a: 3i32, c: null}"}},
      {"dropped field", struct_of({"b"}, {kI32}, Nullability::Nullable), {"{b: 10i32}", "{b: 20i32}", "{b: 30i32}"}},
  };
  for (const Case& c : cases) {
    auto cast = run_kernels(cast_parent(ab(Validity::non_nullable()), c.target), 0, ctx);
    ASSERT_TRUE(cast.ok()) << c.name << ": " << cast.error().to_string();
    ASSERT_TRUE(cast->has_value()) << c.name;
    // The row text does not show nullability, so the dtype needs its own check; the dropped-field
    // case also turns the struct nullable.
    EXPECT_EQ((*cast)->dtype(), c.target) << c.name;
    EXPECT_EQ(rows(**cast, ctx), c.expected) << c.name;
  }
}

TEST_F(StructCast, AnAddedNonNullableFieldFails) {
  const DType target = struct_of({"a", "z"}, {kI32, kI32}, Nullability::NonNullable);
  auto cast = run_kernels(cast_parent(ab(Validity::non_nullable()), target), 0, ctx);
  ASSERT_FALSE(cast.ok());
  // z has no source column and its type admits no null, so there is nothing to fill it with, even
  // though the field counts match.
  EXPECT_EQ(cast.error().to_string(), "Other error: CAST for struct only supports added nullable fields");
}

TEST_F(StructCast, ANonStructTargetDeclines) {
  auto cast = run_kernels(cast_parent(ab(Validity::non_nullable()), kI32), 0, ctx);
  ASSERT_TRUE(cast.ok());
  // Declining is a success with an empty optional, distinct from the failure above.
  EXPECT_FALSE(cast->has_value());
}

TEST_F(StructCast, DroppingNullabilityIsDecidedByTheKernelAlone) {
  const DType target = struct_of({"a", "b"}, {kI32, kI32}, Nullability::NonNullable);
  struct Case {
    const char* name;
    Validity validity;
    bool reduced;  // the reduce rule answers
    bool cast;     // the kernel succeeds
  };
  // All three sources are nullable. All-valid is known from its kind alone, so the rule can
  // answer. An array must have its bits looked at: the rule declines both array cases, and the
  // kernel accepts {true, true, true} but fails on {true, false, true}.
  const Case cases[] = {
      {"all valid", Validity::all_valid(), true, true},
      {"array without nulls", Validity::from_array(BoolArray::from_bools({true, true, true}, Validity::non_nullable())
                                                       .into_array()),
       false, true},
      {"array with a null", Validity::from_array(one_null()), false, false},
  };
  for (const Case& c : cases) {
    ArrayRef parent = cast_parent(ab(c.validity), target);
    // The rule takes the child, its parent and the child's index; slot 0 of the cast is the
    // struct.
    auto reduced = struct_cast_reduce(parent.slots()[0], parent, 0);
    ASSERT_TRUE(reduced.ok()) << c.name;
    EXPECT_EQ(reduced->has_value(), c.reduced) << c.name;
    auto cast = run_kernels(parent, 0, ctx);
    ASSERT_EQ(cast.ok(), c.cast) << c.name;
    if (cast.ok()) {
      EXPECT_EQ((*cast)->dtype(), target) << c.name;
    } else {
      EXPECT_EQ(cast.error().to_string(),
                "Invalid argument error: Cannot cast array with invalid values to non-nullable type.")
          << c.name;
    }
  }
}

TEST_F(StructCast, NullRowsStayNullUnderANullableTarget) {
  const DType target = struct_of({"a", "b"}, {kI64, kI64}, Nullability::Nullable);
  auto cast = run_kernels(cast_parent(ab(Validity::from_array(one_null())), target), 0, ctx);
  ASSERT_TRUE(cast.ok() && cast->has_value());
  // Row 1 stays null although its fields hold 2 and 20, because the struct's validity is carried
  // over while the fields are widened.
  EXPECT_EQ(rows(**cast, ctx), (Rows{"{a: 1i64, b: 10i64}", "null", "{a: 3i64, b: 30i64}"}));
}

}  // namespace
}  // namespace tarnel
