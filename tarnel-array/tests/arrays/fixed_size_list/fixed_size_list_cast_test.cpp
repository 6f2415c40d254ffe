// The cast rule of fixed-size lists answers only targets of the same list
// size: any other target declines rather than give an array of another type.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Two tests look at a cast of fixed-size lists from both ends: one calls the static rule and
// inspects its optional answer, the other casts through the array handle and executes the result.
// Both start from the same two rows, [1, 2] and [3, 4], so the cases differ only in row validity
// and target type.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);

// Four elements at list size 2 give exactly the 2 rows passed as length. The elements stay
// non-nullable; the caller's validity applies to whole rows and also sets the nullability of the
// list type.
ArrayRef pairs(Validity validity) {
  return FixedSizeListArray::new_(PrimitiveArray::from_values<int32_t>({1, 2, 3, 4}, Validity::non_nullable()).into_array(),
                                  2, std::move(validity), 2);
}

TEST(FixedSizeListCast, OnlyTheSameListSizeIsAnswered) {
  struct Case {
    const char* name;
    Validity validity;
    DType target;
    // False stands for an ok result holding an empty optional: a decline is not an error, so ok()
    // is asserted before the optional is looked at.
    bool answered;
  };
  const Validity one_null = Validity::from_array(BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array());
  const Case cases[] = {
      {"wider elements", Validity::non_nullable(), DType::fixed_size_list(kI64, 2, Nullability::NonNullable), true},
      {"made nullable", Validity::non_nullable(), DType::fixed_size_list(kI32, 2, Nullability::Nullable), true},
      {"nulls kept", one_null, DType::fixed_size_list(kI64, 2, Nullability::Nullable), true},
      {"other list size", Validity::non_nullable(), DType::fixed_size_list(kI64, 3, Nullability::NonNullable), false},
      {"list target", Validity::non_nullable(), DType::list(kI64, Nullability::NonNullable), false},
      {"nulls under a non-nullable target", one_null, DType::fixed_size_list(kI32, 2, Nullability::NonNullable), false},
  };
  for (const Case& c : cases) {
    auto cast = FixedSizeListArray::cast(pairs(c.validity), c.target);
    ASSERT_TRUE(cast.ok()) << c.name << ": " << cast.error().to_string();
    ASSERT_EQ(cast->has_value(), c.answered) << c.name;
    if (c.answered) {
      EXPECT_EQ((*cast)->dtype(), c.target) << c.name;
      EXPECT_EQ((*cast)->len(), 2u) << c.name;
    }
  }
}

// Executing a cast reaches the kernel, which reads the rows' validity where
// the rule declines: valid rows may drop nullability, a null row may not.
TEST(FixedSizeListCast, ExecutionDropsNullabilityOnlyWithoutNulls) {
  ExecutionCtx ctx(array_library_session());
  const DType target = DType::fixed_size_list(kI64, 2, Nullability::NonNullable);
  auto validity_of = [](std::initializer_list<bool> valid) {
    return Validity::from_array(BoolArray::from_bools(valid, Validity::non_nullable()).into_array());
  };
  // These bits are all true, so the type is nullable though no row is null. The type alone cannot
  // show that; the bits have to be read.
  auto all_valid = pairs(validity_of({true, true})).cast(target);
  ASSERT_TRUE(all_valid.ok()) << all_valid.error().to_string();
  auto executed = execute_until_canonical(*all_valid, ctx);
  ASSERT_TRUE(executed.ok()) << executed.error().to_string();
  EXPECT_EQ(executed->dtype(), target);
  // Row 1 is [3, 4] as int64; the expected text comes from the same cast over rows that were
  // non-nullable from the start.
  EXPECT_EQ(executed->scalar_at(1, test::LibraryCtx())->to_string(), pairs(Validity::non_nullable()).cast(target)->scalar_at(1, test::LibraryCtx())->to_string());

  auto with_null = pairs(validity_of({true, false})).cast(target);
  // Building the cast succeeds even with a null row; the failure shows only when it is executed.
  ASSERT_TRUE(with_null.ok());
  EXPECT_FALSE(execute_until_canonical(*with_null, ctx).ok());
}

}  // namespace
}  // namespace tarnel
