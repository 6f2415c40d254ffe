// Taking from a struct of no rows with null indices only gives null rows
// whose fields keep their types.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

ArrayRef empty_struct() {
  // The fields differ in both width and nullability, so a result that mixed up or widened a field
  // type would fail the type comparison.
  return *StructArray::new_unchecked(
      FieldNames{"a", "b"},
      {PrimitiveArray::from_values<int32_t>({}, Validity::non_nullable()).into_array(),
       PrimitiveArray::from_values<int64_t>({}, Validity::all_valid()).into_array()},
      0, Validity::all_valid());
}

// The two lists run in parallel, one flag per index. A false flag makes that index null whatever
// number stands in its place.
ArrayRef indices(std::initializer_list<uint32_t> v, std::initializer_list<bool> valid) {
  return PrimitiveArray::from_values<uint32_t>(
             v, Validity::from_array(BoolArray::from_bools(valid, Validity::non_nullable()).into_array()))
      .into_array();
}

TEST(TakeEmptyStruct, AllNullIndicesGiveNullRows) {
  ExecutionCtx ctx(array_library_session());
  ArrayRef source = empty_struct();
  // Index 0 is already out of range for a struct of no rows. The take can succeed because all
  // three indices are null and so no row has to be read.
  auto taken = source.take(indices({0, 0, 0}, {false, false, false}));
  ASSERT_TRUE(taken.ok()) << taken.error().to_string();
  // Executing to canonical form first lets the struct check hold whatever encoding the take itself
  // returned.
  auto canonical = execute_until_canonical(*taken, ctx);
  ASSERT_TRUE(canonical.ok()) << canonical.error().to_string();
  ASSERT_TRUE(canonical->is<Struct>());
  EXPECT_EQ(canonical->len(), 3u);
  // Comparing the whole type covers the names and types of both fields, which null rows alone
  // would not reveal.
  EXPECT_EQ(canonical->dtype(), source.dtype().as_nullable());
  for (uint64_t i = 0; i < 3; ++i) EXPECT_TRUE(canonical->scalar_at(i, ctx)->is_null());
}

}  // namespace
}  // namespace tarnel
