// Take over a filter array with fixed-width values: the kernels' values and
// validity per child and index validity, and the driver for primitive children.

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "arrays/filter/filter_test_util.hpp"
#include "executor/test_encodings.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/filter/filter_take.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::mask_at;
using test::rows_between;
using test::same_elements;

ArrayRef bool_array(const std::vector<bool>& values) {
  std::unique_ptr<bool[]> bools(new bool[values.size()]);
  for (size_t i = 0; i < values.size(); ++i) bools[i] = values[i];
  return BoolArray::from_bools(std::span<const bool>(bools.get(), values.size()), Validity::non_nullable()).into_array();
}

Validity validity_of(const std::vector<bool>& valid) { return Validity::from_array(bool_array(valid)); }

template <class I>
PrimitiveArray index_array(std::vector<I> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<I>(std::span<const I>(values), std::move(validity));
}

std::vector<bool> valid_rows(const Validity& validity, uint64_t len, ExecutionCtx& ctx) {
  const Mask mask = *validity.to_logical(len, ctx);
  std::vector<bool> out(len);
  for (uint64_t i = 0; i < len; ++i)
    out[i] = mask.all_true() || (mask.kind() == Mask::Kind::Values && mask.values()->bit_buffer().value(i));
  return out;
}

class FilterTakeTest : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};

  template <class T, class I>
  TarnelResult<FilterTaken<T>> take(const Buffer<T>& values, Validity child_validity, const Mask& mask,
                                    const PrimitiveArray& indices) {
    return filter_take_fixed_width<T, I>(values, std::move(child_validity), mask, indices, ctx);
  }
};

Buffer<uint32_t> rows_0_to(uint32_t n) {
  std::vector<uint32_t> values(n);
  for (uint32_t i = 0; i < n; ++i) values[i] = i;
  return Buffer<uint32_t>::copy_from(values);
}

TEST_F(FilterTakeTest, NoIndices) {
  const Buffer<i256> values = Buffer<i256>::zeroed(4);
  for (const Mask& mask : {Mask::new_true(4), mask_at({false, true, true, false})}) {
    const auto taken = take<i256, uint16_t>(values, Validity::non_nullable(), mask, index_array<uint16_t>({}));
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(taken->values.len(), 0u);
    EXPECT_EQ(taken->values.alignment(), Alignment(16));
    EXPECT_EQ(taken->validity.kind(), Validity::Kind::NonNullable);
  }
}

TEST_F(FilterTakeTest, EveryIndexNullReadsNothing) {
  const Buffer<uint32_t> values = rows_0_to(6);
  const Mask mask = mask_at({true, false, true, false, true, false});
  for (Validity index_validity : {Validity::all_invalid(), validity_of({false, false, false})}) {
    const auto taken = take<uint32_t, int32_t>(values, validity_of({true, false, true, true, true, true}), mask,
                                              index_array<int32_t>({100, -5, 2}, std::move(index_validity)));
    ASSERT_TRUE(taken.ok());
    EXPECT_TRUE(same_elements(taken->values, {0, 0, 0}));
    EXPECT_EQ(taken->validity.kind(), Validity::Kind::AllInvalid);
  }
}

TEST_F(FilterTakeTest, OneRunReadInOrderSharesTheChildBytes) {
  const Buffer<uint32_t> values = rows_0_to(30);
  const Mask mask = mask_at(rows_between(30, 10, 15));
  const auto taken = take<uint32_t, int32_t>(values, Validity::non_nullable(), mask, index_array<int32_t>({0, 1, 2}));
  ASSERT_TRUE(taken.ok());
  EXPECT_TRUE(same_elements(taken->values, {10, 11, 12}));
  EXPECT_EQ(taken->values.data(), values.data() + 10);
  EXPECT_EQ(taken->validity.kind(), Validity::Kind::NonNullable);

  // Past the run: the last index is named, not the first offending one.
  const auto past = take<uint32_t, int32_t>(values, Validity::non_nullable(), mask,
                                           index_array<int32_t>({0, 1, 2, 3, 4, 5, 6, 7}));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().to_string(), "Out of bounds error: index 7 out of bounds from 0 to 5");

  const auto reversed = take<uint32_t, int32_t>(values, Validity::non_nullable(), mask, index_array<int32_t>({1, 0}));
  EXPECT_TRUE(same_elements(reversed->values, {11, 10}));
}

// A child buffer may record a stricter alignment than its rows offer (one
// read from a file aligned to 64, say): a run starting at row 3 is still
// shared, at the element's alignment, instead of stopping on the offset.
TEST_F(FilterTakeTest, RunSliceIgnoresTheChildsStricterAlignment) {
  BufferMut<uint64_t> aligned = BufferMut<uint64_t>::with_capacity_aligned(20, Alignment(64));
  for (uint64_t i = 0; i < 20; ++i) aligned.push(i * 11);
  const Buffer<uint64_t> values = std::move(aligned).freeze();
  ASSERT_EQ(values.alignment(), Alignment(64));
  const auto taken = take<uint64_t, uint8_t>(values, Validity::non_nullable(), mask_at(rows_between(20, 3, 12)),
                                            index_array<uint8_t>({0, 1, 2, 3}));
  ASSERT_TRUE(taken.ok());
  EXPECT_TRUE(same_elements(taken->values, {33, 44, 55, 66}));
  EXPECT_EQ(taken->values.data(), values.data() + 3);
  EXPECT_EQ(taken->values.alignment(), Alignment(8));
}

TEST_F(FilterTakeTest, NegativeIndexIsOutOfBounds) {
  const auto taken = take<uint32_t, int64_t>(rows_0_to(4), Validity::non_nullable(), Mask::new_true(4),
                                            index_array<int64_t>({-1}));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().to_string(), "Out of bounds error: index 18446744073709551615 out of bounds from 0 to 4");
}

TEST_F(FilterTakeTest, ValidityWithoutNullsInTheChild) {
  const Buffer<uint32_t> values = rows_0_to(4);
  const Mask mask = mask_at({true, true, false, true});
  auto all_valid_child = take<uint32_t, uint8_t>(values, Validity::all_valid(), mask, index_array<uint8_t>({2, 0}));
  EXPECT_EQ(all_valid_child->validity.kind(), Validity::Kind::AllValid);
  EXPECT_TRUE(same_elements(all_valid_child->values, {3, 0}));

  auto all_valid_indices = take<uint32_t, uint8_t>(values, Validity::non_nullable(), mask,
                                                  index_array<uint8_t>({2, 0}, Validity::all_valid()));
  EXPECT_EQ(all_valid_indices->validity.kind(), Validity::Kind::AllValid);

  const ArrayRef all_set = bool_array({true, true});
  auto same_array = take<uint32_t, uint8_t>(values, Validity::non_nullable(), mask,
                                           index_array<uint8_t>({2, 0}, Validity::from_array(all_set)));
  ASSERT_TRUE(same_array->validity.is_array());
  EXPECT_TRUE(same_array->validity.array().ptr_eq(all_set));
}

TEST_F(FilterTakeTest, AllInvalidChild) {
  const Buffer<uint32_t> values = rows_0_to(4);
  const auto taken = take<uint32_t, uint16_t>(values, Validity::all_invalid(), Mask::new_true(4),
                                             index_array<uint16_t>({3, 1}));
  EXPECT_TRUE(same_elements(taken->values, {3, 1}));
  EXPECT_EQ(taken->validity.kind(), Validity::Kind::AllInvalid);
  const auto bad = take<uint32_t, uint16_t>(values, Validity::all_invalid(), Mask::new_true(4),
                                           index_array<uint16_t>({3, 4}));
  EXPECT_FALSE(bad.ok());
}

// With a validity array in the child, a row is valid exactly when its index
// is valid and the child row at its rank's position is.
TEST_F(FilterTakeTest, ChildValidityArrayAgainstReference) {
  std::mt19937_64 rng(31);
  for (int round = 0; round < 20; ++round) {
    const size_t len = 2 + rng() % 300;
    std::vector<bool> rows = test::random_bools(rng, len, 0.6);
    rows[0] = true;
    rows[1] = false;
    const std::vector<bool> child_valid = test::random_bools(rng, len, 0.7);
    const std::vector<uint64_t> set = [&] {
      std::vector<uint64_t> out;
      for (uint64_t i = 0; i < len; ++i)
        if (rows[i]) out.push_back(i);
      return out;
    }();
    const size_t n = rng() % 400;
    std::vector<int16_t> indices(n);
    for (int16_t& index : indices) index = static_cast<int16_t>(rng() % set.size());
    const bool nullable_indices = round % 2 == 0;
    const std::vector<bool> index_valid = nullable_indices ? test::random_bools(rng, n, 0.8) : std::vector<bool>(n, true);
    std::vector<uint32_t> child(len);
    for (size_t i = 0; i < len; ++i) child[i] = static_cast<uint32_t>(rng());
    SCOPED_TRACE(testing::Message() << "round " << round << " len " << len << " n " << n);

    const auto taken = take<uint32_t, int16_t>(
        Buffer<uint32_t>::copy_from(child), validity_of(child_valid), mask_at(rows, round % 8),
        index_array<int16_t>(indices, nullable_indices ? validity_of(index_valid) : Validity::non_nullable()));
    ASSERT_TRUE(taken.ok()) << taken.error().to_string();
    const std::vector<bool> got_valid = valid_rows(taken->validity, n, ctx);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t position = set[static_cast<uint64_t>(indices[i])];
      ASSERT_EQ(got_valid[i], index_valid[i] && child_valid[position]) << i;
      ASSERT_EQ(taken->values[i], index_valid[i] ? child[position] : 0u) << i;
    }
  }
}

// ---- The driver for primitive children ---------------------------------------------

TEST_F(FilterTakeTest, DriverBuildsAPrimitiveArrayOfTheChildsType) {
  const ArrayRef child = PrimitiveArray::from_values<f16>(
      {f16::from_bits(0x7e01), f16::neg_zero(), f16::from_f32(2.5f)}, Validity::non_nullable()).into_array();
  const ArrayRef filter = test::Wrap::make(child);
  const Mask mask = mask_at({true, false, true});

  const ArrayRef empty = *filter_take_primitive(filter, mask, index_array<uint32_t>({}), ctx);
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(PrimitiveArray::from_array(empty)->ptype(), PType::F16);

  const ArrayRef taken = *filter_take_primitive(filter, mask, index_array<uint32_t>({1, 0, 0}), ctx);
  const PrimitiveArray result = *PrimitiveArray::from_array(taken);
  ASSERT_EQ(result.ptype(), PType::F16);
  const std::span<const f16> bits = result.as_slice<f16>();
  EXPECT_EQ(bits[0].to_bits(), f16::from_f32(2.5f).to_bits());
  EXPECT_EQ(bits[1].to_bits(), 0x7e01);
  EXPECT_FALSE(taken.dtype().is_nullable());
}

TEST_F(FilterTakeTest, DriverNullability) {
  const Mask mask = Mask::new_true(3);
  const ArrayRef non_nullable = PrimitiveArray::from_values<int64_t>({1, 2, 3}, Validity::non_nullable()).into_array();
  const ArrayRef nullable = PrimitiveArray::from_values<int64_t>({1, 2, 3}, Validity::all_valid()).into_array();
  EXPECT_FALSE(filter_take_primitive(test::Wrap::make(non_nullable), mask, index_array<int8_t>({2}), ctx)
                   ->dtype()
                   .is_nullable());
  EXPECT_TRUE(filter_take_primitive(test::Wrap::make(nullable), mask, index_array<int8_t>({2}), ctx)
                  ->dtype()
                  .is_nullable());
  const ArrayRef with_null_index = *filter_take_primitive(
      test::Wrap::make(non_nullable), mask, index_array<int8_t>({2, 0}, validity_of({true, false})), ctx);
  EXPECT_TRUE(with_null_index.dtype().is_nullable());
  const PrimitiveArray result = *PrimitiveArray::from_array(with_null_index);
  EXPECT_EQ(result.as_slice<int64_t>()[1], 0);
  EXPECT_EQ(valid_rows(result.validity(), 2, ctx), (std::vector<bool>{true, false}));
}

TEST_F(FilterTakeTest, DriverDecodesAnEncodedChild) {
  const ArrayRef primitive = PrimitiveArray::from_values<uint16_t>({7, 8, 9, 10}, Validity::non_nullable()).into_array();
  const ArrayRef filter = test::Wrap::make(test::Lazy::make(primitive));
  const ArrayRef taken = *filter_take_primitive(filter, mask_at({false, true, false, true}), index_array<uint64_t>({1, 0}), ctx);
  EXPECT_EQ(PrimitiveArray::from_array(taken)->as_slice<uint16_t>()[0], 10);
  EXPECT_TRUE(filter.slots()[0].is<test::Lazy>()) << "the filter's child keeps its encoding";
}

TEST_F(FilterTakeTest, DriverPassesKernelErrorsOn) {
  const ArrayRef filter = test::Wrap::make(PrimitiveArray::from_values<float>({1, 2}, Validity::non_nullable()).into_array());
  const auto taken = filter_take_primitive(filter, mask_at({true, false}), index_array<uint32_t>({1}), ctx);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().to_string(), "Out of bounds error: index 1 out of bounds from 0 to 1");
}

TEST_F(FilterTakeTest, DriverStopsOnFloatIndices) {
  const ArrayRef filter = test::Wrap::make(PrimitiveArray::from_values<int32_t>({1, 2}, Validity::non_nullable()).into_array());
  EXPECT_STOPS((void)filter_take_primitive(filter, Mask::new_true(2), index_array<float>({0.0f}), ctx),
               "Unsupported ptype f32");
}

}  // namespace
}  // namespace tarnel
