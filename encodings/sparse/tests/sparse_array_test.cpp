// Construction checks, values, validity and the record's operations.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/bool/bool.hpp>

#include "sparse_test_env.hpp"

namespace tarnel {
namespace {

using namespace sparse_testing;

// Builds eight rows with patches at 2 and 5 over a fill of 0, then checks the encoding's id and
// that rows_of and canonical_rows both give the patched values in place.
TEST(SparseArray, RowsAreTheFillValueExceptThePatches) {
  const ArrayRef array = sparse(prim<uint32_t>({2, 5}), prim<uint32_t>({10, 20}), 8, Scalar::from_u32(0));
  EXPECT_EQ(array.encoding_id().as_str(), "tarnel.sparse");
  const std::vector<std::string> expected = {"0u32", "0u32", "10u32", "0u32", "0u32", "20u32", "0u32", "0u32"};
  EXPECT_EQ(rows_of(array), expected);
  EXPECT_EQ(canonical_rows(array), expected);
}

}  // namespace
}  // namespace tarnel
