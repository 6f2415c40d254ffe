/*
 * Runs merge_bool_partial_and over a table of cases, each giving the flag before the merge, the
 * partial scalar, the flag after and the expected error text, where an empty text means the merge
 * succeeds.
 */
#include <gtest/gtest.h>

#include "tarnel/array/aggregate_fn/bool_partial.hpp"

namespace tarnel {
namespace {

TEST(MergeBoolPartialAnd, AndsPresentValuesAndRefusesOthers) {
  const DType nullable_bool = DType::boolean(Nullability::Nullable);
  struct Case {
    bool flag;
    Scalar partial;
    bool after;
    std::string error;  // empty: merged
  };
  const Case cases[] = {
      {true, Scalar::from_bool(true), true, ""},
      {true, Scalar::from_bool(false), false, ""},
      {false, Scalar::from_bool(true), false, ""},
      {true, Scalar::boolean(true, Nullability::Nullable), true, ""},
      {true, Scalar::null(nullable_bool), true, "Other error: Can't extract present value from null scalar"},
      {false, Scalar::from_i32(1), false, "Other error: Expected bool scalar, found i32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partial.to_string());
    bool flag = c.flag;
    TarnelResult<void> r = merge_bool_partial_and(flag, c.partial);
    EXPECT_EQ(r.ok() ? "" : r.error().to_string(), c.error);
    // Checked after failures too: a null or i32 partial is refused and the flag keeps its earlier
    // value.
    EXPECT_EQ(flag, c.after);
  }
}

}  // namespace
}  // namespace tarnel
