// Take over a filter array through its registered kernel, against filtering
// the canonical child first and taking from that; the cases the kernel
// leaves to the executor, and bad codes.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/filter/filter_take_execute.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "take_filter_kernel_util.hpp"

namespace tarnel {
namespace {

using test::ints_of;
using test::mask_of;
using test::rows_of;

constexpr uint64_t kRows = 10;

ArrayRef strings() {
  std::vector<std::string> text;
  std::vector<std::optional<std::string_view>> values;
  for (uint64_t i = 0; i < kRows; ++i) text.push_back("row-" + std::to_string(i) + "-long-enough-for-a-buffer");
  for (uint64_t i = 0; i < kRows; ++i) values.push_back(i == 4 ? std::nullopt : std::optional<std::string_view>(text[i]));
  return VarBinViewArray::from_values(values, DType::utf8(Nullability::Nullable)).into_array();
}

ArrayRef decimals() {
  std::vector<__int128> values;
  for (uint64_t i = 0; i < kRows; ++i) values.push_back(static_cast<__int128>(1000 + i) << 70);
  std::vector<bool> valid(kRows, true);
  valid[5] = false;
  return DecimalArray::new_unchecked_i128(Buffer<__int128>::copy_from(values), DecimalDType(38, 2),
                                          test::validity_of(valid));
}

// Filtering the canonical child, executing that, then taking.
std::vector<std::string> generic(const ArrayRef& child, const Mask& mask, const ArrayRef& codes) {
  const ArrayRef filtered = test::canonical(*test::canonical(child).filter(mask));
  return rows_of(*filtered.take(codes));
}

TarnelResult<std::optional<ArrayRef>> through_kernel(const ArrayRef& child, const Mask& mask, const ArrayRef& codes) {
  const ArrayRef dict = *DictArray::try_new(codes, *FilterArray::try_new(child, mask));
  return test::run_parent_kernels(dict, 1);
}

TEST(FilterTake, MatchesFilterThenTake) {
  struct Child {
    const char* name;
    ArrayRef array;
  };
  const Child children[] = {
      {"primitive", ints_of<int32_t>({0, 1, 2, std::nullopt, 4, 5, 6, std::nullopt, 8, 9})},
      {"decimal", decimals()},
      {"utf8", strings()},
      {"non-nullable", ints_of<int64_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
  };
  struct Selection {
    const char* name;
    Mask mask;
  };
  const Selection masks[] = {
      {"one run", mask_of({false, false, true, true, true, true, true, false, false, false})},
      {"scattered", mask_of({true, false, true, true, false, true, false, false, true, true})},
  };
  struct Codes {
    const char* name;
    ArrayRef codes;
  };
  const Codes codes[] = {
      {"leading rows in order", ints_of<uint8_t>({0, 1, 2})},
      {"leading rows, nullable type", ints_of<uint16_t>({0, 1, 2}, true)},
      {"no codes", ints_of<uint32_t>({})},
      {"repeats out of order", ints_of<uint16_t>({2, 0, 2, 4})},
      {"null codes", ints_of<uint32_t>({1, std::nullopt, 0})},
      {"all null", ints_of<uint64_t>({std::nullopt, std::nullopt})},
      {"signed", ints_of<int32_t>({3, 1})},
      {"signed leading rows", ints_of<int64_t>({0, 1, 2, 3})},
  };
  for (const Child& child : children) {
    for (const Selection& m : masks) {
      for (const Codes& c : codes) {
        SCOPED_TRACE(std::string(child.name) + " / " + m.name + " / " + c.name);
        TarnelResult<std::optional<ArrayRef>> out = through_kernel(child.array, m.mask, c.codes);
        ASSERT_TRUE(out.ok()) << out.error().to_string();
        ASSERT_TRUE(out->has_value());
        EXPECT_EQ((**out).dtype(), DictArray::dtype_for(c.codes.dtype(), child.array.dtype()));
        EXPECT_EQ(rows_of(**out), generic(child.array, m.mask, c.codes));
      }
    }
  }
}

TEST(FilterTake, BadCodesAreErrors) {
  struct Case {
    const char* name;
    ArrayRef codes;
    ErrorKind kind;
  };
  const Case cases[] = {
      // Five rows kept: rank 5 is one past the end.
      {"leading rows one too many", ints_of<uint8_t>({0, 1, 2, 3, 4, 5}), ErrorKind::OutOfBounds},
      {"past the end", ints_of<uint32_t>({1, 9}), ErrorKind::OutOfBounds},
      {"past the end beside a null", ints_of<uint32_t>({std::nullopt, 7}), ErrorKind::OutOfBounds},
      {"negative", ints_of<int8_t>({0, -1}), ErrorKind::Compute},
  };
  const Mask mask = mask_of({true, false, true, true, false, true, false, false, true, false});
  for (const ArrayRef& child : {ints_of<int32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), strings()}) {
    for (const Case& c : cases) {
      TarnelResult<std::optional<ArrayRef>> out = through_kernel(child, mask, c.codes);
      ASSERT_FALSE(out.ok()) << c.name;
      EXPECT_EQ(out.error().kind(), c.kind) << c.name << ": " << out.error().to_string();
    }
  }
}

TEST(FilterTake, NonIntegerCodesAreAnError) {
  const ArrayRef filter = *FilterArray::try_new(ints_of<int32_t>({0, 1, 2}), mask_of({true, false, true}));
  ExecutionCtx ctx(array_library_session());
  TarnelResult<std::optional<ArrayRef>> out = filter_take_dict_codes(filter, strings(), ctx);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().to_string(), "Other error: Invalid indices dtype: utf8?");
}

TEST(FilterTake, LargeTakesAreLeftToTheExecutor) {
  struct Case {
    const char* name;
    bool strings;
    uint64_t kept;
    uint64_t codes;
    bool declined;
  };
  const Case cases[] = {
      {"many kept rows, more codes", false, 4096, 5000, true},
      {"many kept rows, fewer codes", false, 4096, 4000, false},
      {"4095 kept rows", true, 4095, 5000, false},
      {"many codes per kept row", false, 100, 25000, true},
      {"just under many codes", false, 100, 24999, false},
      {"many codes over strings", true, 100, 25000, false},
  };
  for (const Case& c : cases) {
    const uint64_t len = c.kept + 1;
    std::vector<bool> bits(len, true);
    bits[len / 2] = false;
    ArrayRef child;
    if (c.strings) {
      std::vector<std::optional<std::string_view>> values(len, std::optional<std::string_view>("x"));
      child = VarBinViewArray::from_values(values, DType::utf8(Nullability::NonNullable)).into_array();
    } else {
      child = PrimitiveArray::from_buffer(Buffer<int32_t>::zeroed(len), Validity::non_nullable()).into_array();
    }
    const ArrayRef codes =
        PrimitiveArray::from_buffer(Buffer<uint32_t>::zeroed(c.codes), Validity::non_nullable()).into_array();
    TarnelResult<std::optional<ArrayRef>> out = through_kernel(child, mask_of(bits), codes);
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(!out->has_value(), c.declined) << c.name;
  }
}

TEST(FilterTake, BooleanChildrenAreLeftToTheExecutor) {
  const ArrayRef child = test::bool_array({true, false, true, false});
  TarnelResult<std::optional<ArrayRef>> out =
      through_kernel(child, mask_of({true, true, false, true}), ints_of<uint8_t>({2, 0}));
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->has_value());
  // The executor still gets there.
  const ArrayRef lazy =
      *DictArray::try_new(ints_of<uint8_t>({2, 0}), *FilterArray::try_new(child, mask_of({true, true, false, true})));
  EXPECT_EQ(rows_of(lazy), (std::vector<std::string>{"false", "true"}));
}

TEST(FilterTake, IdentityPrefix) {
  struct Case {
    const char* name;
    ArrayRef indices;
    uint64_t bound;
    std::optional<uint64_t> expected;
    bool out_of_bounds;
  };
  const Case cases[] = {
      {"no indices", ints_of<uint8_t>({}), 0, 0, false},
      {"in order", ints_of<int16_t>({0, 1, 2}), 6, 3, false},
      {"out of order", ints_of<uint32_t>({0, 2, 1}), 6, std::nullopt, false},
      {"breaks before the bound", ints_of<uint32_t>({0, 7}), 3, std::nullopt, false},
      {"negative", ints_of<int64_t>({-1}), 3, std::nullopt, false},
      {"one too many", ints_of<uint64_t>({0, 1, 2, 3, 4, 5}), 5, std::nullopt, true},
  };
  for (const Case& c : cases) {
    TarnelResult<std::optional<uint64_t>> out = identity_prefix_len(*PrimitiveArray::from_array(c.indices), c.bound);
    if (c.out_of_bounds) {
      ASSERT_FALSE(out.ok()) << c.name;
      EXPECT_EQ(out.error().to_string(), "Out of bounds error: index 5 out of bounds from 0 to 5");
      continue;
    }
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
