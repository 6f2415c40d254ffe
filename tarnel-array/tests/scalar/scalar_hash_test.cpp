// Scalar hashing: nullability does not count, presence does, and values
// equal across integer widths hash alike.
#include <gtest/gtest.h>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {
namespace {

uint64_t hash_of(const Scalar& s) {
  Hasher h;
  s.hash(h);
  return h.finish();
}

TEST(ScalarHash, NullabilityDoesNotCountPresenceDoes) {
  const DType nullable_i32 = DType::primitive(PType::I32, Nullability::Nullable);
  EXPECT_EQ(hash_of(Scalar::primitive<int32_t>(7, Nullability::NonNullable)),
            hash_of(Scalar::primitive<int32_t>(7, Nullability::Nullable)));
  EXPECT_NE(hash_of(Scalar::null(nullable_i32)), hash_of(Scalar::primitive<int32_t>(0, Nullability::Nullable)));
  EXPECT_NE(hash_of(Scalar::primitive<int32_t>(7, Nullability::Nullable)),
            hash_of(Scalar::primitive<int32_t>(8, Nullability::Nullable)));
}

}  // namespace
}  // namespace tarnel
