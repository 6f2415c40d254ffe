// A take of a struct array is rewritten while optimizing into a struct of
// taken fields: the dictionary over the struct is gone before execution, and
// a null index gives a null row.
#include <gtest/gtest.h>

#include "cast_compare_testing.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

using namespace cast_compare_test;
using Rows = std::vector<std::string>;

ArrayRef two_fields(ArrayRef a, ArrayRef b, uint64_t len, Validity validity) {
  return *StructArray::new_unchecked(FieldNames{"a", "b"}, {std::move(a), std::move(b)}, len, std::move(validity));
}

TEST(StructTake, TheDictionaryFoldsIntoTakenFields) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef row_validity = BoolArray::from_bools({true, true, false}, Validity::non_nullable()).into_array();
  struct Case {
    const char* name;
    ArrayRef values;
    ArrayRef indices;
    ArrayRef expected;
  };
  const Case cases[] = {
      {"non-null indices", two_fields(prims<int32_t>({1, 2, 3}), prims<int64_t>({10, 20, 30}), 3, Validity::non_nullable()),
       prims<uint32_t>({2, 0, 2}),
       two_fields(prims<int32_t>({3, 1, 3}), prims<int64_t>({30, 10, 30}), 3, Validity::non_nullable())},
      {"a null index", two_fields(prims<int32_t>({1, 2, 3}), prims<int64_t>({10, 20, 30}), 3, Validity::non_nullable()),
       prims<uint8_t>({1, std::nullopt, 0}),
       two_fields(prims<int32_t>({2, 1, 1}), prims<int64_t>({20, 10, 10}), 3,
                  Validity::from_array(BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array()))},
      {"struct nulls", two_fields(prims<int32_t>({1, 2, 3}), prims<int64_t>({10, 20, 30}), 3, Validity::from_array(row_validity)),
       prims<uint16_t>({2, 1}),
       two_fields(prims<int32_t>({3, 2}), prims<int64_t>({30, 20}), 2,
                  Validity::from_array(BoolArray::from_bools({false, true}, Validity::non_nullable()).into_array()))},
  };
  for (const Case& c : cases) {
    auto taken = c.values.take(c.indices);
    ASSERT_TRUE(taken.ok()) << c.name << ": " << taken.error().to_string();
    ASSERT_TRUE(taken->is<Struct>()) << c.name << ": " << taken->encoding_id().as_str();
    EXPECT_EQ(taken->len(), c.indices.len()) << c.name;
    EXPECT_EQ(rows(*taken, ctx), rows(c.expected, ctx)) << c.name;
  }
}

// The executor's own take of a dictionary over struct values (no optimizer
// before it) gives the same rows through the same struct take.
// With no rows to take from and no indices the struct keeps its (empty)
// fields and says every row is null.
TEST(StructTake, NothingFromNothingIsAnEmptyAllNullStruct) {
  const ArrayRef empty = two_fields(prims<int32_t>({}), prims<int64_t>({}), 0, Validity::non_nullable());
  auto taken = StructArray::from_array(empty)->take(prims<uint32_t>({}));
  ASSERT_TRUE(taken.ok()) << taken.error().to_string();
  EXPECT_EQ(taken->len(), 0u);
  EXPECT_EQ(taken->dtype(), empty.dtype().as_nullable());
  EXPECT_EQ(taken->validity()->kind(), Validity::Kind::AllInvalid);
  EXPECT_TRUE(StructArray::from_array(*taken)->field(0).ptr_eq(StructArray::from_array(empty)->field(0)));
}

TEST(StructTake, ExecutingTheDictionaryGivesTheSameRows) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef values = two_fields(prims<int32_t>({1, 2}), prims<int64_t>({10, 20}), 2, Validity::non_nullable());
  ArrayRef dict = DictArray::new_unchecked(prims<uint32_t>({1, std::nullopt}), values);
  EXPECT_EQ(rows(dict, ctx), rows(two_fields(prims<int32_t>({2, 1}), prims<int64_t>({20, 10}), 2,
                                              Validity::from_array(BoolArray::from_bools({true, false},
                                                                                         Validity::non_nullable())
                                                                       .into_array())),
                                  ctx));
}

}  // namespace
}  // namespace tarnel
