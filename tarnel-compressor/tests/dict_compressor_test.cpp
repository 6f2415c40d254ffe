// The dictionary compressor gives a dictionary only where one dictionary
// within its limits holds every row with at most half as many values.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/compressor/dict_compressor.hpp"

namespace tarnel::compressor {
namespace {

using Row = std::optional<std::string_view>;

ArrayRef i32s(std::initializer_list<int32_t> values) {
  return PrimitiveArray::from_values(values, Validity::non_nullable()).into_array();
}

ArrayRef strings(std::vector<Row> rows) {
  return VarBinViewArray::from_values(rows, DType::utf8(Nullability::Nullable)).into_array();
}

// One input with the limits to compress it under, and the number of dictionary entries expected, a
// null entry included.
struct Case {
  const char* name;
  ArrayRef input;
  DictLimits limits;
  std::optional<uint64_t> dict_values;  // none: the canonical form is expected
};

TEST(DictCompressor, ChoosesADictionaryOnlyWhereItPays) {
  // With 6 rows, 3 distinct values are exactly half and still get a dictionary, while 4 do not.
  // The limited case has 8 rows and 3 distinct values, which would pass the half rule, but only 2
  // entries are allowed. In the string case a, b and null make 3 entries, so null takes an entry
  // of its own.
  const Case cases[] = {
      {"repeated integers", i32s({1, 2, 1, 2, 1, 2}), DictLimits::none(), 2},
      {"exactly half as many values", i32s({1, 2, 3, 1, 2, 3}), DictLimits::none(), 3},
      {"more than half distinct", i32s({1, 2, 3, 4, 1, 2}), DictLimits::none(), std::nullopt},
      {"an entry limit cuts the chunk short", i32s({1, 2, 3, 1, 2, 3, 1, 2}), DictLimits{UINT64_MAX, 2}, std::nullopt},
      {"repeated strings with nulls", strings({"a", std::nullopt, "a", "b", std::nullopt, "b"}), DictLimits::none(), 3},
      {"a constant is canonicalized first", ConstantArray::new_u64(7, 10), DictLimits::none(), 1},
      {"booleans have no dictionary", BoolArray::from_bools({true, true, false, true}, Validity::non_nullable()).into_array(),
       DictLimits::none(), std::nullopt},
      {"an empty chunk", i32s({}), DictLimits::none(), std::nullopt},
  };
  ExecutionCtx ctx(array_library_session());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto compressed = DictCompressor(c.limits).compress(c.input, ctx);
    ASSERT_TRUE(compressed.ok()) << compressed.error().to_string();
    // Length and type must survive whichever form is chosen, so both are checked before the cases
    // part ways.
    EXPECT_EQ(compressed->len(), c.input.len());
    EXPECT_EQ(compressed->dtype(), c.input.dtype());
    std::optional<DictArray> dict = DictArray::from_array(*compressed);
    // Without a dictionary the result must be canonical; continue keeps the checks below from
    // reading an empty optional.
    if (!c.dict_values) {
      EXPECT_FALSE(dict.has_value());
      EXPECT_TRUE(compressed->is_canonical());
      continue;
    }
    ASSERT_TRUE(dict.has_value());
    EXPECT_EQ(dict->values().len(), *c.dict_values);
    // Rows are compared through their printed scalars, which lets one loop serve integers, strings
    // and nulls alike.
    for (uint64_t i = 0; i < c.input.len(); ++i) {
      EXPECT_EQ(compressed->scalar_at(i, ctx)->to_string(), c.input.scalar_at(i, ctx)->to_string()) << "row " << i;
    }
  }
}

}  // namespace
}  // namespace tarnel::compressor
