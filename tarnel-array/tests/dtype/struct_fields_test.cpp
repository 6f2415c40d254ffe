/*
 * Tests the named field list of a struct type and the decimal type's limits, storage widths and
 * conversions. Lookups by name or index answer with an empty optional when nothing matches, and
 * projection returns an error result for a missing name. Broken preconditions, such as unequal
 * counts of names and types, instead end the process with code 101; those cases run as death tests
 * that match the text on stderr.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;

// Names need not be unique. With "x" at places 0 and 2, find, field and project must agree on
// place 0, the i32; taking the last one would give the boolean.
TEST(StructFields, DuplicateNamesResolveToTheFirst) {
  auto fields = StructFields::from_dtypes(
      FieldNames{"x", "y", "x"},
      {DType::primitive(PType::I32, N), DType::utf8(N), DType::boolean(N)});
  EXPECT_EQ(fields.find("x"), 0u);
  EXPECT_EQ(*fields.field("x"), DType::primitive(PType::I32, N));
  auto projected = fields.project(std::vector<FieldName>{"x"});
  ASSERT_TRUE(projected.ok());
  EXPECT_EQ(*projected->field_by_index(0), DType::primitive(PType::I32, N));
}

// Short lists are searched and long ones indexed: both find a name at its
// first place, and none that is absent.
TEST(StructFields, NamesAreFoundAtTheirFirstPlaceInListsOfAnyLength) {
  for (const size_t width : {size_t{3}, size_t{40}}) {
    std::vector<FieldName> names;
    for (size_t i = 0; i < width; ++i) names.emplace_back("f" + std::to_string(i));
    // Repeats "f1" after the distinct names: at width 3 the list is f0, f1, f2, f1. An index that
    // let later entries overwrite earlier ones would answer 3 instead of 1.
    names.emplace_back("f1");
    const FieldNames list(names);
    const StructFields fields =
        StructFields::from_dtypes(list, std::vector<DType>(names.size(), DType::primitive(PType::I32, N)));
    // Runs the same checks on the bare name list and on the struct's fields, so the two lookups
    // cannot drift apart. The lambdas capture by reference, which holds because both objects
    // outlive this loop.
    for (const auto& find : {std::function([&](const FieldName& n) { return list.find(n); }),
                             std::function([&](const FieldName& n) { return fields.find(n); })}) {
      EXPECT_EQ(find("f0"), 0u) << width;
      EXPECT_EQ(find("f1"), 1u) << width;
      EXPECT_EQ(find("f" + std::to_string(width - 1)), width - 1) << width;
      EXPECT_FALSE(find("f" + std::to_string(width)).has_value()) << width;
    }
  }
}

TEST(StructFields, ProjectionKeepsRequestedOrderAndSharesNames) {
  auto fields = StructFields::from_dtypes(FieldNames{"a", "b"}, {DType::primitive(PType::I32, N), DType::utf8(N)});
  std::vector<FieldName> want{"b", "a"};
  auto projected = fields.project(want);
  ASSERT_TRUE(projected.ok());
  EXPECT_EQ(DType::struct_(*projected, N).to_string(), "{b=utf8, a=i32}");
  // The projected name must share its storage with the source name, so equal text in a fresh copy
  // would not be enough.
  EXPECT_TRUE(projected->names()[0].shares_with(fields.names()[1]));

  std::vector<FieldName> missing{"c"};
  EXPECT_EQ(fields.project(missing).error().to_string(), "Other error: c not found");
}

TEST(StructFields, LookupsPastTheEndAreAbsent) {
  auto fields = StructFields::from_dtypes(FieldNames{"a"}, {DType::utf8(N)});
  // With one field, index 1 is the first past the end, the place where an off-by-one in the bounds
  // check would show.
  EXPECT_FALSE(fields.field_by_index(1).has_value());
  EXPECT_FALSE(fields.field("zz").has_value());
}

TEST(StructFields, CountMismatchStops) {
  // The statement runs in a child process, so the exit does not end the test run. The pattern is a
  // regular expression, hence the escaped parentheses, and its closing \n$ allows no further
  // output.
  EXPECT_EXIT(StructFields::from_dtypes(FieldNames{"a", "b"}, {DType::utf8(N), DType::utf8(N), DType::utf8(N)}),
              ::testing::ExitedWithCode(101), "^Other error: length mismatch between names \\(2\\) and dtypes \\(3\\)\n$");
}

TEST(StructFields, DisplayingAnUndecodableFieldTypeStops) {
  EXPECT_EXIT((void)fmt::format("{}", test::struct_with_undecodable_field()), ::testing::ExitedWithCode(101),
              "^field DType must be valid:\n  Other error: field type does not decode");
}

// The rows also fix which error wins: {0, 77} reports the precision although the scale is too
// large as well, and {10, 77} reports the scale limit before the comparison with the precision.
// Negative scales pass down to -128.
TEST(DecimalDType, Checks) {
  struct Case {
    uint8_t precision;
    int8_t scale;
    const char* error;  // null when valid
  };
  const Case cases[] = {
      {1, 0, nullptr},
      {76, 76, nullptr},
      {38, -10, nullptr},
      {5, -128, nullptr},
      {0, 0, "Other error: decimal precision must be between 1 and 76 (inclusive)"},
      {0, 77, "Other error: decimal precision must be between 1 and 76 (inclusive)"},
      {77, 0, "Other error: decimal precision 77 exceeds MAX_PRECISION 76"},
      {10, 77, "Other error: decimal scale 77 exceeds MAX_SCALE 76"},
      {5, 6, "Other error: decimal scale 6 is greater than precision 5"},
  };
  for (const auto& c : cases) {
    auto r = DecimalDType::try_new(c.precision, c.scale);
    if (c.error == nullptr) {
      // The casts to int make the message show numbers; a uint8_t or int8_t would be streamed as a
      // character.
      EXPECT_TRUE(r.ok()) << int(c.precision) << "," << int(c.scale);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

// Precisions are picked where the width changes. Two digits reach 99 and fit an int8, but 999
// needs an int16; nine digits stay below 2147483647, ten do not; 18 digits fit an int64, 19 do
// not. Precision 0 maps to I8 here, although try_new refuses it.
TEST(DecimalDType, StorageWidths) {
  const std::pair<uint8_t, DecimalType> cases[] = {
      {2, DecimalType::I8},    {3, DecimalType::I16},   {9, DecimalType::I32},   {10, DecimalType::I64},
      {18, DecimalType::I64},  {19, DecimalType::I128}, {38, DecimalType::I128}, {39, DecimalType::I256},
      {76, DecimalType::I256}, {0, DecimalType::I8},
  };
  for (auto [precision, width] : cases) EXPECT_EQ(decimal_type_for_precision(precision), width) << int(precision);
  EXPECT_TRUE(decimal_type_holds_precision(DecimalType::I8, 2));
  EXPECT_FALSE(decimal_type_holds_precision(DecimalType::I8, 3));
  for (uint8_t p = 1; p <= 76; ++p) EXPECT_TRUE(decimal_type_holds_precision(DecimalType::I256, p));
  EXPECT_EXIT((void)decimal_type_for_precision(77), ::testing::ExitedWithCode(101),
              "precision larger than 76 is invalid found precision 77");
}

// The results keep the larger scale and the larger count of integer digits. For (10,2) and (5,4)
// that is 8 + 4 = 12 digits at scale 4. For (70,0) and (10,9) it would be 70 + 9 = 79 digits, over
// the limit of 76, so there is no supertype.
TEST(DecimalDType, LeastSupertype) {
  auto super = [](DecimalDType a, DecimalDType b) { return DecimalDType::least_supertype(a, b); };
  EXPECT_EQ(super(DecimalDType(10, 2), DecimalDType(5, 4)), DecimalDType(12, 4));
  EXPECT_EQ(super(DecimalDType(10, 2), DecimalDType(10, 0)), DecimalDType(12, 2));
  EXPECT_EQ(super(DecimalDType(70, 0), DecimalDType(10, 9)), std::nullopt);
}

TEST(StructFields, FromPairsKeepsTheirOrder) {
  const StructFields none = StructFields::from_pairs({});
  EXPECT_EQ(none.size(), 0u);
  const StructFields fields =
      StructFields::from_pairs({{FieldName("b"), DType::utf8(N)}, {FieldName("a"), DType::primitive(PType::I32, N)}});
  EXPECT_EQ(DType::struct_(fields, N).to_string(), "{b=utf8, a=i32}");
  // Place 1 shows that pairs stay in the order given and are not sorted by name.
  EXPECT_EQ(fields.find("a"), 1u);
}

TEST(DecimalDType, TryFromDtype) {
  const auto decimal = DecimalDType::try_from_dtype(DType::decimal(DecimalDType(10, 2), Nullability::Nullable));
  ASSERT_TRUE(decimal.ok());
  EXPECT_EQ(*decimal, DecimalDType(10, 2));
  EXPECT_EQ(DecimalDType::try_from_dtype(DType::primitive(PType::I64, N)).error().to_string(),
            "Other error: Cannot convert DType i64 into DecimalType");
  // An extension stored as a decimal is still not a decimal: the conversion does not look through
  // to the storage. The expected text formats the same type, so it does not depend on how the tag
  // is displayed.
  const DType over_decimal = serde_test::tag(DType::decimal(DecimalDType(10, 2), N), "t");
  EXPECT_EQ(DecimalDType::try_from_dtype(over_decimal).error().to_string(),
            fmt::format("Other error: Cannot convert DType {} into DecimalType", over_decimal));
}

}  // namespace
}  // namespace tarnel
