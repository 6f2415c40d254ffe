// Take of fixed-size list arrays through the registered kernel: rows against
// hand-built lists, null indices and null rows, size 0, and bad indices.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "../filter/take_filter_kernel_util.hpp"

namespace tarnel {
namespace {

using test::ints_of;
using test::rows_of;

ArrayRef pairs(std::vector<std::optional<int32_t>> elements, Validity validity) {
  const uint64_t len = elements.size() / 2;
  return FixedSizeListArray::new_(ints_of<int32_t>(elements), 2, std::move(validity), len);
}

TarnelResult<std::optional<ArrayRef>> through_kernel(const ArrayRef& values, const ArrayRef& codes) {
  return test::run_parent_kernels(*DictArray::try_new(codes, values), 1);
}

TEST(FixedSizeListTake, SelectsWholeLists) {
  const ArrayRef plain = pairs({10, 11, 20, 21, 30, 31}, Validity::non_nullable());
  const ArrayRef middle_null = pairs({10, 11, 20, 21, 30, 31}, test::validity_of({true, false, true}));
  struct Case {
    const char* name;
    ArrayRef values;
    ArrayRef codes;
    ArrayRef expected;
  };
  const Case cases[] = {
      {"repeats", plain, ints_of<uint8_t>({2, 0, 2}), pairs({30, 31, 10, 11, 30, 31}, Validity::non_nullable())},
      {"signed", plain, ints_of<int32_t>({1, 0}), pairs({20, 21, 10, 11}, Validity::non_nullable())},
      {"null code", plain, ints_of<uint16_t>({1, std::nullopt, 0}),
       pairs({20, 21, 0, 0, 10, 11}, test::validity_of({true, false, true}))},
      {"null row", middle_null, ints_of<uint64_t>({1, 2}), pairs({0, 0, 30, 31}, test::validity_of({false, true}))},
  };
  for (const Case& c : cases) {
    TarnelResult<std::optional<ArrayRef>> out = through_kernel(c.values, c.codes);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().to_string();
    ASSERT_TRUE(out->has_value()) << c.name;
    EXPECT_EQ((**out).dtype(), DictArray::dtype_for(c.codes.dtype(), c.values.dtype())) << c.name;
    EXPECT_EQ(rows_of(**out), rows_of(c.expected)) << c.name;
  }
}

// A null row, by its index or by the list it names, takes element 0 for each
// of its places; the result's validity is AllValid when every row is valid
// and AllInvalid when none is, never an array of uniform bits.
TEST(FixedSizeListTake, NullRowsTakeElementZeroAndUniformValidityIsStoredAsNone) {
  const ArrayRef plain = pairs({10, 11, 20, 21, 30, 31}, Validity::non_nullable());
  const ArrayRef middle_null = pairs({10, 11, 20, 21, 30, 31}, test::validity_of({true, false, true}));
  const ArrayRef all_null = pairs({10, 11, 20, 21}, Validity::all_invalid());
  struct Case {
    const char* name;
    ArrayRef values;
    ArrayRef codes;
    std::vector<std::string> positions;
    Validity::Kind validity;
  };
  const Case cases[] = {
      {"null code", plain, ints_of<uint8_t>({1, std::nullopt, 0}), {"2u8", "3u8", "0u8", "0u8", "0u8", "1u8"},
       Validity::Kind::Array},
      {"null list", middle_null, ints_of<int32_t>({1, 2}), {"0u8", "0u8", "4u8", "5u8"}, Validity::Kind::Array},
      {"nullable codes, none null", plain, ints_of<uint16_t>({2, 0}, true), {"4u8", "5u8", "0u8", "1u8"},
       Validity::Kind::AllValid},
      {"every code null", plain, ints_of<uint8_t>({std::nullopt, std::nullopt}), {"0u8", "0u8", "0u8", "0u8"},
       Validity::Kind::AllInvalid},
      {"every list null", all_null, ints_of<uint8_t>({1, 0}), {"0u8", "0u8", "0u8", "0u8"}, Validity::Kind::AllInvalid},
      {"neither nullable", plain, ints_of<uint8_t>({2}), {"4u8", "5u8"}, Validity::Kind::NonNullable},
  };
  for (const Case& c : cases) {
    TarnelResult<std::optional<ArrayRef>> out = through_kernel(c.values, c.codes);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().to_string();
    ASSERT_TRUE(out->has_value()) << c.name;
    const std::optional<DictArray> taken = DictArray::from_array(FixedSizeListArray::elements(**out));
    ASSERT_TRUE(taken.has_value()) << c.name;
    EXPECT_EQ(rows_of(taken->codes()), c.positions) << c.name;
    EXPECT_EQ(FixedSizeListArray::validity(**out).kind(), c.validity) << c.name;
    // All-valid rows take no slot, so nothing is written for them.
    const bool stored = c.validity == Validity::Kind::Array || c.validity == Validity::Kind::AllInvalid;
    EXPECT_EQ(static_cast<bool>((**out).slots()[1]), stored) << c.name;
  }
}

TEST(FixedSizeListTake, SizeZeroKeepsOnlyTheValidity) {
  const ArrayRef values = FixedSizeListArray::new_(ints_of<int32_t>({}), 0, test::validity_of({true, false, true}), 3);
  TarnelResult<std::optional<ArrayRef>> out = through_kernel(values, ints_of<uint8_t>({1, 2, 1, 0}));
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  const ArrayRef taken = test::canonical(**out);
  ASSERT_EQ(taken.len(), 4u);
  ExecutionCtx ctx(array_library_session());
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(*taken.is_valid(i, ctx), i == 1 || i == 3) << i;
}

// The element positions use the narrowest width that addresses the elements:
// the width follows the element count, not the row count.
TEST(FixedSizeListTake, PositionsAreAsNarrowAsTheElementsAllow) {
  struct Case {
    uint64_t rows;
    uint32_t size;
    PType positions;
  };
  const Case cases[] = {{85, 3, PType::U8}, {86, 3, PType::U16}, {100, 3, PType::U16}, {21846, 3, PType::U32}};
  for (const Case& c : cases) {
    std::vector<std::optional<int32_t>> elements(c.rows * c.size, 7);
    const ArrayRef values =
        FixedSizeListArray::new_(ints_of<int32_t>(elements), c.size, Validity::non_nullable(), c.rows);
    TarnelResult<std::optional<ArrayRef>> out = through_kernel(values, ints_of<uint32_t>({0, uint32_t(c.rows - 1)}));
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    const std::optional<DictArray> taken = DictArray::from_array(FixedSizeListArray::elements(**out));
    ASSERT_TRUE(taken.has_value()) << c.rows;
    EXPECT_EQ(taken->codes().dtype().as_ptype(), c.positions) << c.rows << " rows of " << c.size;
  }
}

// A dictionary whose codes are all null (but not in the all-invalid form)
// over a list array without rows has nothing to take: appended to a builder,
// which takes the canonical values directly, every row is null.
TEST(FixedSizeListTake, NullCodesOverNoRowsAreNullRows) {
  const ArrayRef values = pairs({}, Validity::all_valid());
  const ArrayRef dict = *DictArray::try_new(ints_of<uint8_t>({std::nullopt, std::nullopt}), values);
  ExecutionCtx ctx(array_library_session());
  std::unique_ptr<ArrayBuilder> builder = *try_builder_with_capacity(dict.dtype(), dict.len());
  const TarnelResult<void> appended = dict.append_to_builder(*builder, ctx);
  ASSERT_TRUE(appended.ok()) << appended.error().to_string();
  EXPECT_EQ(rows_of(builder->finish()), (std::vector<std::string>{"null", "null"}));
}

TEST(FixedSizeListTake, IndicesOutsideTheArrayAreErrors) {
  const ArrayRef values = pairs({10, 11, 20, 21}, Validity::non_nullable());
  for (const ArrayRef& codes : {ints_of<uint8_t>({0, 2}), ints_of<int8_t>({-1})}) {
    TarnelResult<std::optional<ArrayRef>> out = through_kernel(values, codes);
    EXPECT_FALSE(out.ok());
  }
}

}  // namespace
}  // namespace tarnel
