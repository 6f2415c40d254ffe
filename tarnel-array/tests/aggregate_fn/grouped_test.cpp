// Grouped accumulation: one value per list, kernels first, then one
// accumulator group after group; and the grouped sum kernel for primitives.
#include <gtest/gtest.h>

#include <cmath>

#include "tarnel/array/aggregate_fn/fns/bounded.hpp"
#include "tarnel/array/aggregate_fn/fns/count.hpp"
#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/aggregate_fn/fns/is_sorted.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/aggregate_fn/list_groups.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "test_arrays.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::ctx;
using test::nprim;
using test::prim;

// Lists over `elements` given as (offset, size) pairs; `valid` marks the lists that are not null.
ArrayRef lists(ArrayRef elements, std::vector<std::pair<uint32_t, uint32_t>> ranges, std::vector<bool> valid = {}) {
  std::vector<uint32_t> offsets, sizes;
  for (auto [o, s] : ranges) {
    offsets.push_back(o);
    sizes.push_back(s);
  }
  // Leaving out `valid` gives a non-nullable list type; passing it gives one flag for each range.
  const Validity validity = valid.empty() ? Validity::non_nullable() : test::validity_of(valid);
  return tarnel_expect(ListViewArray::try_new(std::move(elements), prim<uint32_t>(offsets), prim<uint32_t>(sizes),
                                              validity, test::LibraryCtx()),
                       "lists")
      .into_array();
}

// The values of one call, flattened out of the chunked result.
std::vector<Scalar> per_group(const AggregateFnRef& fn, const ArrayRef& groups) {
  // The accumulator is created for the type of the elements, not for the list type;
  // accumulate_groups then takes the whole list array.
  GroupedAccumulatorRef acc = tarnel_expect(fn.grouped_accumulator(groups.dtype().element_type()), "grouped");
  TarnelResult<void> r = acc->accumulate_groups(groups, ctx());
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  const ArrayRef result = *acc->finish(ctx());
  std::vector<Scalar> out;
  for (uint64_t i = 0; i < result.len(); ++i) out.push_back(*result.scalar_at(i, ctx()));
  return out;
}

Scalar ni32(int32_t v) { return Scalar::primitive(v, Nullability::Nullable); }

TEST(GroupedAccumulator, MinPerListWithoutMixingGroups) {
  const DType i32 = DType::primitive(PType::I32, Nullability::Nullable);
  // The lists are {3, 1}, {5}, an empty one, and a null one whose range covers the 9.
  const ArrayRef groups = lists(prim<int32_t>({3, 1, 5, 9}), {{0, 2}, {2, 1}, {4, 0}, {3, 1}}, {true, true, true, false});
  const std::vector<Scalar> mins = per_group(make_aggregate_fn<MinAggregate>({true}), groups);
  // An empty list has no minimum and gives null. The null list gives null as well, and the 9 in
  // its range does not show up in any group.
  const std::vector<Scalar> expected = {ni32(1), ni32(5), Scalar::null(i32), Scalar::null(i32)};
  EXPECT_EQ(mins, expected);
}

TEST(GroupedAccumulator, CountsAndFlagsPerList) {
  // The lists are {NaN, 1, NaN} and {2}, so the NaN counts are 2 and 0 and only the second list is
  // free of NaN.
  const ArrayRef floats = lists(prim<double>({NAN, 1.0, NAN, 2.0}), {{0, 3}, {3, 1}});
  const std::vector<Scalar> nans = per_group(make_aggregate_fn<NanCountAggregate>(), floats);
  EXPECT_EQ(nans, (std::vector<Scalar>{Scalar::from_u64(2), Scalar::from_u64(0)}));
  const std::vector<Scalar> no_nan = per_group(make_aggregate_fn<AllNonNanAggregate>(), floats);
  EXPECT_EQ(no_nan, (std::vector<Scalar>{Scalar::boolean(false, Nullability::Nullable),
                                         Scalar::boolean(true, Nullability::Nullable)}));
  const ArrayRef ints = lists(nprim<int32_t>({1, std::nullopt, 2}), {{0, 2}, {2, 1}, {0, 0}}, {true, true, false});
  const std::vector<Scalar> non_null = per_group(make_aggregate_fn<AllNonNullAggregate>(), ints);
  // The null list reports true, as a group without rows does: nothing in it breaks the flag.
  EXPECT_EQ(non_null, (std::vector<Scalar>{Scalar::from_bool(false), Scalar::from_bool(true), Scalar::from_bool(true)}));
  // A null list counts no null rows: the count type admits no null.
  const std::vector<Scalar> nulls = per_group(make_aggregate_fn<NullCountAggregate>(), ints);
  EXPECT_EQ(nulls, (std::vector<Scalar>{Scalar::from_u64(1), Scalar::from_u64(0), Scalar::from_u64(0)}));
}

// Sizes are read in the offsets' type: u32 sizes beside u8 offsets must fit a u8.
TEST(GroupedAccumulator, SizesTakeTheOffsetsType) {
  // 300 rows let the second list below start at 255, the largest u8 offset, and take 45 rows up to
  // the very end. Only the offset and the size must each fit a u8; their sum, 300, need not.
  std::vector<int32_t> values(300, 1);
  values[2] = -4;
  auto u8_offsets = [&](std::vector<uint8_t> offsets, std::vector<uint32_t> sizes) {
    return tarnel_expect(ListViewArray::try_new(prim<int32_t>(values), prim<uint8_t>(offsets), prim<uint32_t>(sizes),
                                                Validity::non_nullable(), test::LibraryCtx()),
                         "lists")
        .into_array();
  };
  const AggregateFnRef min = make_aggregate_fn<MinAggregate>({true});
  // The first list covers rows 0 to 2 and so finds the -4; the second sees only ones.
  EXPECT_EQ(per_group(min, u8_offsets({0, 255}, {3, 45})), (std::vector<Scalar>{ni32(-4), ni32(1)}));

  // A size of 300 is within the elements but above 255, so converting it to the offsets' u8 fails.
  const ArrayRef too_long = u8_offsets({0}, {300});
  GroupedAccumulatorRef acc = tarnel_expect(min.grouped_accumulator(too_long.dtype().element_type()), "grouped");
  const TarnelResult<void> r = acc->accumulate_groups(too_long, ctx());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Compute error: Cannot cast u32 to u8 \u2014 value exceeds target range");
}

// A null offset or size gives no range: the groups fail rather than read
// whatever the null row stores.
TEST(GroupedAccumulator, NullOffsetsOrSizesFail) {
  const auto with = [](ArrayRef offsets, ArrayRef sizes) {
    // new_unchecked hands back the array without a result to test, so the bad offsets and sizes
    // reach accumulate_groups, whose own error is checked here.
    return ListViewArray::new_unchecked(prim<int32_t>({1, 2, 3}), std::move(offsets), std::move(sizes),
                                        Validity::non_nullable(), false)
        .into_array();
  };
  // The first case has a null offset in its second row, the second a null size in its first row;
  // either column alone is enough to fail the whole call.
  const ArrayRef cases[] = {
      with(nprim<uint32_t>({0, std::nullopt}), prim<uint32_t>({1, 2})),
      with(nprim<uint32_t>({0, 1}), nprim<uint32_t>({std::nullopt, 2})),
  };
  const AggregateFnRef min = make_aggregate_fn<MinAggregate>({true});
  for (const ArrayRef& groups : cases) {
    GroupedAccumulatorRef acc = tarnel_expect(min.grouped_accumulator(groups.dtype().element_type()), "grouped");
    const TarnelResult<void> r = acc->accumulate_groups(groups, ctx());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Other error: Cannot execute to native buffer: array is not all-valid.");
  }
}

// Pairs are checked in order, each offset before its size: the first negative
// value met names the error.
TEST(GroupedAccumulator, NegativeOffsetsOrSizesFailPairByPair) {
  const auto with = [](ArrayRef offsets, ArrayRef sizes) {
    return ListViewArray::new_unchecked(prim<int32_t>({1, 2, 3}), std::move(offsets), std::move(sizes),
                                        Validity::non_nullable(), false)
        .into_array();
  };
  // In the first case both values are negative and the offset is named. In the third, the size of
  // pair 0 is met before the offset of pair 1, so the size is named. In the fourth, pair 0 is fine
  // and the offset of pair 1 comes first. Each case uses another signed width.
  const struct {
    ArrayRef groups;
    const char* message;
  } cases[] = {
      {with(prim<int8_t>({-1}), prim<int8_t>({-1})), "Offset value is not usize"},
      {with(prim<int16_t>({0}), prim<int16_t>({-1})), "Size value is not usize"},
      {with(prim<int32_t>({0, -1}), prim<int32_t>({-1, 0})), "Size value is not usize"},
      {with(prim<int64_t>({0, -1}), prim<int64_t>({1, -1})), "Offset value is not usize"},
  };
  const AggregateFnRef min = make_aggregate_fn<MinAggregate>({true});
  for (const auto& c : cases) {
    GroupedAccumulatorRef acc = tarnel_expect(min.grouped_accumulator(c.groups.dtype().element_type()), "grouped");
    const TarnelResult<void> r = acc->accumulate_groups(c.groups, ctx());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), std::string("Invalid argument error: ") + c.message);
  }
}

TEST(GroupRanges, PairsOfTheShorterSequence) {
  using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
  // Three offsets meet two sizes: the pairs are (0, 0) and (2, 3), and the offset 5 has no partner
  // and is dropped.
  const std::vector<int32_t> offsets = {0, 2, 5};
  const std::vector<int32_t> sizes = {0, 3};
  EXPECT_EQ(*GroupRanges::collect_pairs<int32_t>(offsets, sizes), (Pairs{{0, 0}, {2, 3}}));
  // Without offsets there are no pairs, and that is an empty result, not an error.
  EXPECT_EQ(*GroupRanges::collect_pairs<int32_t>({}, sizes), Pairs{});
  // Both values have the top bit set. As unsigned numbers they are valid and must come through
  // unchanged, not be taken for negative ones.
  const std::vector<uint64_t> wide = {uint64_t{1} << 63, ~uint64_t{0}};
  EXPECT_EQ(*GroupRanges::collect_pairs<uint64_t>(wide, wide),
            (Pairs{{uint64_t{1} << 63, uint64_t{1} << 63}, {~uint64_t{0}, ~uint64_t{0}}}));
}

TEST(GroupedAccumulator, FixedSizeGroups) {
  // Nine elements in lists of three: {1, 2, 3}, {4, 5, 6} and {7, 8, 9}.
  const ArrayRef groups = *FixedSizeListArray::try_new(prim<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9}), 3,
                                                       Validity::non_nullable(), 3);
  const std::vector<Scalar> maxes = per_group(make_aggregate_fn<MaxAggregate>({true}), groups);
  EXPECT_EQ(maxes, (std::vector<Scalar>{ni32(3), ni32(6), ni32(9)}));
  const GroupRanges ranges = GroupRanges::fixed(3, 3);
  // Fixed ranges are computed, not stored: list 2 starts at 2 * 3 = 6 and has 3 elements.
  EXPECT_EQ(ranges.range(2), (std::pair<uint64_t, uint64_t>{6, 3}));
  // Valid indexes are 0 to 2. Going past them is a caller's mistake and stops the program instead
  // of returning an error.
  EXPECT_STOPS((void)ranges.range(3), "range index out of bounds");
}

TEST(GroupedAccumulator, TypeChecksAndChunkedResults) {
  const DType i32n = DType::primitive(PType::I32, Nullability::Nullable);
  // The accumulator is set up for nullable i32 elements, which the two refused inputs below do not
  // match.
  GroupedAccumulatorRef acc = *make_aggregate_fn<MinAggregate>({true}).grouped_accumulator(i32n);
  EXPECT_EQ(acc->accumulate_groups(prim<int32_t>({1}), ctx()).error().to_string(),
            fmt::format("Other error: Input DType mismatch: expected List or FixedSizeList, got {}",
                        DType::primitive(PType::I32, Nullability::NonNullable)));
  // Nullability is part of the type: lists of non-nullable i32 are refused although the values
  // would fit.
  const ArrayRef non_nullable_elements = lists(prim<int32_t>({1}), {{0, 1}});
  EXPECT_EQ(acc->accumulate_groups(non_nullable_elements, ctx()).error().to_string(),
            fmt::format("Other error: Input DType mismatch: expected {}, got {}", i32n,
                        DType::primitive(PType::I32, Nullability::NonNullable)));
  const ArrayRef good = lists(nprim<int32_t>({1, 2}), {{0, 1}, {1, 1}});
  ASSERT_TRUE(acc->accumulate_groups(good, ctx()).ok());
  // A batch without lists still adds a chunk of length zero, so the flush below holds two chunks
  // with two rows in total. The two refused batches added none.
  ASSERT_TRUE(acc->accumulate_groups(lists(nprim<int32_t>({}), {}), ctx()).ok());
  const ArrayRef flushed = *acc->flush();
  EXPECT_EQ(ChunkedArray::from_array(flushed)->nchunks(), 2u);
  EXPECT_EQ(flushed.len(), 2u);
  // flush() hands over the chunks and leaves the accumulator empty; a second flush still gives an
  // array of the right type, with no chunks.
  const ArrayRef empty = *acc->flush();
  EXPECT_EQ(ChunkedArray::from_array(empty)->nchunks(), 0u);
  EXPECT_EQ(empty.dtype(), i32n);
}

TEST(GroupedSum, KernelSumsEveryListInOnePass) {
  const DType u64n = DType::primitive(PType::U64, Nullability::Nullable);
  // The lists are {UINT64_MAX, 1}, {1, 2}, an empty one and a null one. The first overflows and
  // gives null, the second gives 3, the empty list sums to 0 and the null list stays null.
  const ArrayRef unsigned_groups = lists(prim<uint64_t>({UINT64_MAX, 1, 1, 2}), {{0, 2}, {2, 2}, {0, 0}, {1, 1}},
                                         {true, true, true, false});
  EXPECT_EQ(per_group(make_aggregate_fn<SumAggregate>({true}), unsigned_groups),
            (std::vector<Scalar>{Scalar::null(u64n), Scalar::primitive(uint64_t{3}, Nullability::Nullable),
                                 Scalar::primitive(uint64_t{0}, Nullability::Nullable), Scalar::null(u64n)}));

  // The first list adds up to INT64_MAX, but the running sum overflows at the second element. That
  // makes the result null, and the -1 that follows does not bring it back.
  const ArrayRef signed_groups = lists(prim<int64_t>({INT64_MAX, 1, -1}), {{0, 3}, {1, 2}});
  const std::vector<Scalar> signed_sums = per_group(make_aggregate_fn<SumAggregate>({true}), signed_groups);
  EXPECT_TRUE(signed_sums[0].is_null());
  EXPECT_EQ(signed_sums[1], Scalar::primitive(int64_t{0}, Nullability::Nullable));

  // The lists are {1.0, NaN, 2.0}, a single null, and -0.0.
  const ArrayRef floats = lists(nprim<double>({1.0, NAN, 2.0, std::nullopt, -0.0}), {{0, 3}, {3, 1}, {4, 1}});
  const std::vector<Scalar> skipped = per_group(make_aggregate_fn<SumAggregate>({true}), floats);
  EXPECT_EQ(skipped[0], Scalar::primitive(3.0, Nullability::Nullable));
  // A list holding only a null sums to zero, not to null; null is kept for null lists and
  // overflow.
  EXPECT_EQ(skipped[1], Scalar::primitive(0.0, Nullability::Nullable));
  // The sum starts from +0.0, and +0.0 + -0.0 is +0.0, so the sign of the single element is lost.
  EXPECT_FALSE(std::signbit(*skipped[2].as_primitive().typed_value<double>()));
  // With the option off, NaN is added like any other value and makes the whole sum NaN.
  const std::vector<Scalar> kept = per_group(make_aggregate_fn<SumAggregate>({false}), floats);
  EXPECT_TRUE(std::isnan(*kept[0].as_primitive().typed_value<double>()));

  // 16777216 is 2^24, beyond which a float cannot hold every integer: adding 1 in f32 would give
  // 16777216 again. The exact 16777217 shows that the sum is kept in f64.
  const ArrayRef widened = lists(prim<float>({16777216.0f, 1.0f}), {{0, 2}});
  EXPECT_EQ(per_group(make_aggregate_fn<SumAggregate>({true}), widened)[0],
            Scalar::primitive(16777217.0, Nullability::Nullable));
}

// A kernel with a wrong answer: the length fits the groups, but the array is non-nullable i32
// where the minimum's state is nullable i32. Nullability is the only difference in type.
TarnelResult<std::optional<ArrayRef>> wrong_type(const AggregateFnRef&, const ListGroups& groups, ExecutionCtx&) {
  return std::optional<ArrayRef>(prim<int32_t>(std::vector<int32_t>(groups.len(), 0)));
}
constinit const GroupedAggregateKernel kWrongType{"WrongType", &wrong_type};

TEST(GroupedAccumulator, KernelAnswersAreCheckedNeverCast) {
  // A default session already finds a sum kernel for the primitive encoding; the lookup takes both
  // the encoding and the function.
  EXPECT_NE(AggregateFnSession().find_grouped_encoding_kernel(Primitive::id(), SumAggregate::id()), nullptr);
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  TarnelSession session = assembly.build(kArrayLibrarySessionOrder);
  // The empty session drops the registered kernels, so the minimum can only meet the wrong one
  // added on the next line.
  session.replace(AggregateFnSession::empty());
  session.get_or_insert_default<AggregateFnSession>()->register_grouped_kernel(MinAggregate::id(), kWrongType);
  ExecutionCtx context(session);
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  GroupedAccumulatorRef acc = *make_aggregate_fn<MinAggregate>({true}).grouped_accumulator(i32);
  EXPECT_EQ(acc->accumulate_groups(lists(prim<int32_t>({1, 2}), {{0, 1}, {1, 1}}), context).error().to_string(),
            fmt::format("Other error: State DType mismatch: expected {}, got {}", i32.as_nullable(), i32));
  // The refused answer was not kept: no chunk reached the accumulator.
  EXPECT_EQ(ChunkedArray::from_array(*acc->flush())->nchunks(), 0u);
}


// bounded_max, is_sorted and is_constant keep a struct per group; `finish`
// turns each into the function's result, and a null group into what the
// function makes of a group without values.
TEST(GroupedAccumulator, FinishTurnsStructPartialsIntoResults) {
  // The lists are {3, 1}, {5, 5} and a null one whose range covers the 3.
  const ArrayRef groups = lists(prim<int32_t>({3, 1, 5, 5}), {{0, 2}, {2, 2}, {0, 1}}, {true, true, false});
  const DType i32 = DType::primitive(PType::I32, Nullability::Nullable);
  EXPECT_EQ(per_group(make_aggregate_fn<BoundedMaxAggregate>({8}), groups),
            (std::vector<Scalar>{ni32(3), ni32(5), Scalar::null(i32)}));
  // {5, 5} counts as sorted, so with this option equal neighbours are allowed. The null list is
  // sorted but, in the next check, not constant: each function decides what a group without values
  // gives.
  EXPECT_EQ(per_group(make_aggregate_fn<IsSortedAggregate>({false}), groups),
            (std::vector<Scalar>{Scalar::from_bool(false), Scalar::from_bool(true), Scalar::from_bool(true)}));
  EXPECT_EQ(per_group(make_aggregate_fn<IsConstantAggregate>(), groups),
            (std::vector<Scalar>{Scalar::from_bool(false), Scalar::from_bool(true), Scalar::from_bool(false)}));

  GroupedAccumulatorRef acc = *make_aggregate_fn<BoundedMaxAggregate>({8}).grouped_accumulator(groups.dtype().element_type());
  ASSERT_TRUE(acc->accumulate_groups(groups, ctx()).ok());
  // flush() returns the partials as they are, structs of bound and flag, whereas finish() in
  // per_group gives plain i32 values.
  EXPECT_EQ(acc->flush()->dtype(), bounded_partial_dtype(groups.dtype().element_type()));
}


std::vector<Scalar> u64s(std::initializer_list<uint64_t> values) {
  std::vector<Scalar> out;
  for (const uint64_t v : values) out.push_back(Scalar::from_u64(v));
  return out;
}

// Counting needs no values: the kernel answers from the validity unless a
// list is null or NaN values would have to be looked at; the generic path
// then gives the same counts.
TEST(GroupedAccumulator, CountsValidElementsPerList) {
  const AggregateFnRef count = make_aggregate_fn<CountAggregate>({true});
  const ArrayRef elements = nprim<int32_t>({1, std::nullopt, 2, 3});
  // The lists are {1, null, 2}, an empty one and {3}, which hold 2, 0 and 1 valid elements.
  EXPECT_EQ(per_group(count, lists(elements, {{0, 3}, {3, 0}, {3, 1}})), u64s({2, 0, 1}));
  // The same ranges with the empty list marked null: the kernel declines and the generic path must
  // arrive at the same counts.
  EXPECT_EQ(per_group(count, lists(elements, {{0, 3}, {3, 0}, {3, 1}}, {true, false, true})), u64s({2, 0, 1}));

  const ArrayRef floats = lists(prim<float>({NAN, 1.0f, 2.0f}), {{0, 2}, {2, 1}});
  // With the option set, NaN is left out, so {NaN, 1} counts 1; with it off the NaN counts as a
  // value and the list gives 2.
  EXPECT_EQ(per_group(count, floats), u64s({1, 1}));
  EXPECT_EQ(per_group(make_aggregate_fn<CountAggregate>({false}), floats), u64s({2, 1}));

  // The rows hold 1, 2 and 3, but the validity marks them all null, so every count is zero.
  const ArrayRef all_null = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::all_invalid()).into_array();
  EXPECT_EQ(per_group(count, lists(all_null, {{0, 2}, {2, 1}})), u64s({0, 0}));

  // per_group cannot tell which path gave the counts, so the kernel is also called directly here.
  ListGroups groups = *ListGroups::from_array(lists(elements, {{0, 3}, {3, 1}}));
  const GroupedAggregateKernel* kernel =
      array_library_session().get_or_insert_default<AggregateFnSession>()->find_grouped_kernel(CountAggregate::id());
  ASSERT_NE(kernel, nullptr);
  // The answer is an optional inside a result: an empty optional means that the kernel declines
  // and the generic path takes over, which is not an error. Asked for a sum, the count kernel
  // declines in this way.
  EXPECT_TRUE(kernel->aggregate_grouped(count, groups, ctx())->has_value());
  EXPECT_FALSE(kernel->aggregate_grouped(make_aggregate_fn<SumAggregate>({true}), groups, ctx())->has_value());
}

}  // namespace
}  // namespace tarnel
