// A mask over a masked array folds the two validities into one mask over the
// masked array's child, so no masked wrapper is left under the mask.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

ArrayRef bits(std::initializer_list<bool> v) { return BoolArray::from_bools(v, Validity::non_nullable()).into_array(); }

TEST(MaskedArray, AMaskFoldsIntoOneMaskOverTheChild) {
  ArrayRef child = PrimitiveArray::from_values<int32_t>({1, 2, 3, 4}, Validity::non_nullable()).into_array();
  ExecutionCtx ctx(array_library_session());
  // This validity nulls row 1 and the mask below nulls row 2. As the two nulls fall in different
  // rows, losing either input would change the outcome.
  ArrayRef masked = *MaskedArray::try_new(child, Validity::from_array(bits({true, false, true, true})), ctx);
  auto folded = mask_array(masked, bits({true, true, false, true}), &array_library_session());
  ASSERT_TRUE(folded.ok()) << folded.error().to_string();
  EXPECT_FALSE(folded->is<Masked>());
  // The root was checked above; this looks one level down, where a masked wrapper could still sit
  // as an operand of the new mask.
  for (const ArrayRef& c : folded->children()) EXPECT_FALSE(c.is<Masked>());

  auto values = execute_until_canonical(*folded, ctx);
  ASSERT_TRUE(values.ok()) << values.error().to_string();
  // A row stays valid only where both inputs are true: {true, false, true, true} and {true, true,
  // false, true} give {true, false, false, true}.
  const bool valid[] = {true, false, false, true};
  for (uint64_t i = 0; i < 4; ++i) {
    Scalar row = *values->scalar_at(i, ctx);
    EXPECT_EQ(row.is_valid(), valid[i]) << "row " << i;
    // Null rows are checked for validity alone; the valid ones must still hold the child's values,
    // 1 in row 0 and 4 in row 3.
    if (valid[i]) {
      EXPECT_EQ(*row.try_into_i32(), static_cast<int32_t>(i + 1));
    }
  }
}

}  // namespace
}  // namespace tarnel
