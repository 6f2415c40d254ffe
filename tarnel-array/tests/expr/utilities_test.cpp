// The null literal, the trivial scalar-function test and variant stripping.
#include <gtest/gtest.h>

#include "tarnel/array/expr/utilities.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"

namespace tarnel {
namespace {

// Checks three expression helpers against hand-written answers: making a null literal from a
// non-nullable type, recognising the ids of trivial functions, and taking the inner scalar out of
// a variant.
TEST(ExprUtilities, NullLiteralIsOfTheNullableType) {
  const Expression expr = null_literal(DType::primitive(PType::I32, Nullability::NonNullable));
  const Scalar* value = literal_value(expr);
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(value->is_null());
  EXPECT_EQ(value->dtype(), DType::primitive(PType::I32, Nullability::Nullable));
}

TEST(ExprUtilities, TrivialScalarFunctions) {
  for (const char* name : {"tarnel.byte_length", "tarnel.ext.storage", "tarnel.get_item", "tarnel.literal"}) {
    EXPECT_TRUE(is_trivial_scalar_fn(Id(name))) << name;
  }
  // Near misses are included: "tarnel.literal.x" starts with a listed id and "literal" ends one,
  // so neither a prefix nor a suffix match would pass.
  for (const char* name : {"tarnel.cast", "tarnel.binary", "tarnel.literal.x", "literal"}) {
    EXPECT_FALSE(is_trivial_scalar_fn(Id(name))) << name;
  }
}

TEST(ExprUtilities, StripVariantPeelsOneLevel) {
  const Scalar one = Scalar::from_i32(1);
  EXPECT_EQ(strip_variant(Scalar::variant(one)), one);
  EXPECT_EQ(strip_variant(Scalar::variant(Scalar::variant(one))), Scalar::variant(one));
  // A null variant has no inner scalar to return, which nullopt reports; that differs from a
  // scalar that is itself null.
  EXPECT_EQ(strip_variant(Scalar::null(DType::variant(Nullability::Nullable))), std::nullopt);
  // Anything else, a null included, is returned as it is.
  const Scalar null_i32 = Scalar::null(DType::primitive(PType::I32, Nullability::Nullable));
  EXPECT_EQ(strip_variant(null_i32), null_i32);
  EXPECT_EQ(strip_variant(one), one);
}

}  // namespace
}  // namespace tarnel
