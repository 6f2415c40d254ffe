// The dictionary encoding's fill-null kernel, reached through the kernels
// registered for ("tarnel.fill_null", "tarnel.dict"), against a row-by-row
// fill; and the shape of its result (codes pointing at the fill value).
#include <gtest/gtest.h>

#include "../../scalar_fn/fns/zip/value_columns.hpp"
#include "../bool/zip_fill_null_between_oracles.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"

namespace tarnel {
namespace {

using test::Vals;

class DictFillNull : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(DictFillNull, MatchesARowByRowFill) {
  std::vector<std::optional<int32_t>> many;
  // Value i sits at position i, so 280 is among the values but at a position that uint8_t codes,
  // which end at 255, cannot name.
  for (int32_t i = 0; i < 300; ++i) many.push_back(i);
  struct Case {
    const char* name;
    ArrayRef codes, values;
    Scalar fill;
    // Empty means that the result must not be a dictionary.
    std::optional<uint64_t> values_len;  // of the result, when it stays a dictionary
  };
  // In the first case 30 sits at position 2, so codes 0, null, 2, 1, null become 0, 2, 2, 1, 2 and
  // the three values stay. A fill of 99 has no position to point at. In the third case the null at
  // value position 1 has to be filled as well, or rows 1 and 3 would stay null.
  const Case cases[] = {
      {"the fill is among the values", test::column<uint8_t>({0, std::nullopt, 2, 1, std::nullopt}),
       test::column<int32_t>({10, 20, 30}), Scalar::from_i32(30), 3},
      {"the fill is not among the values: the decoded column is filled", test::column<uint8_t>({0, std::nullopt, 2}),
       test::column<int32_t>({10, 20, 30}), Scalar::from_i32(99), std::nullopt},
      {"null values are filled too", test::column<uint16_t>({0, 1, std::nullopt, 1}),
       test::column<int32_t>({10, std::nullopt}), Scalar::from_i32(10), 2},
      {"a nullable fill keeps the type nullable", test::column<uint32_t>({std::nullopt, 0}),
       test::column<int32_t>({10, 5}), Scalar::primitive<int32_t>(5, Nullability::Nullable), 2},
      {"strings", test::column<uint8_t>({1, std::nullopt, 0}), test::utf8_column({"a", "b"}),
       Scalar::from_str("b"), 2},
      {"a fill value past what the codes can name: the decoded column is filled",
       test::column<uint8_t>({255, std::nullopt, 0}), test::column<int32_t>(many), Scalar::from_i32(280),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef dict = DictArray::try_new(c.codes, c.values).value();
    // The fill travels as a constant child of the dictionary's length, one fill per row.
    const ArrayRef parent =
        test::parent_of(make_scalar_fn<FillNullFn>(), {dict, ConstantArray::make(c.fill, dict.len())});
    const TarnelResult<std::optional<ArrayRef>> answer = test::run_kernels(parent, ctx);
    test::expect_rows(answer, parent, test::fill_null_rows(dict, c.fill, ctx), ctx);
    if (!answer.ok() || !answer->has_value()) continue;
    // from_array gives an empty optional for an array of another encoding, which is how the
    // decoded results are told apart.
    std::optional<DictArray> result = DictArray::from_array(**answer);
    // A fatal assertion, so that `values_len` is known to be set when it is read below.
    ASSERT_EQ(result.has_value(), c.values_len.has_value());
    if (!result) continue;
    EXPECT_EQ(result->values().len(), *c.values_len);
    // Once filled, no code is null. This holds for the nullable fill too: there the type's
    // nullability has to come from the values.
    EXPECT_FALSE(result->codes().dtype().is_nullable());
  }
}

// The values 7, 3, 3 hold the fill twice, at positions 1 and 2. Either would give the same rows,
// so the codes themselves are read: the null code becomes 1 and the valid code 0 is left as it
// was.
TEST_F(DictFillNull, NullCodesPointAtTheFirstEqualValue) {
  const ArrayRef dict =
      DictArray::try_new(test::column<uint8_t>({std::nullopt, 0}), test::column<int32_t>({7, 3, 3})).value();
  const ArrayRef parent =
      test::parent_of(make_scalar_fn<FillNullFn>(), {dict, ConstantArray::make(Scalar::from_i32(3), 2)});
  const ArrayRef result = test::run_kernels(parent, ctx)->value();
  EXPECT_EQ(test::values_of<uint8_t>(DictArray::from_array(result)->codes()), (Vals<uint8_t>{1, 0}));
}

}  // namespace
}  // namespace tarnel
