// Constancy: the entry point's cheap answers, the partial state, the
// per-form kernels (bit for bit) and the accumulator over chunks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "test_arrays.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::ctx;
using test::nprim;
using test::prim;

// A call may leave its verdict in the array's statistics, and an exact stored verdict answers
// later calls, so a check that must read the rows needs a fresh array.
bool constant(const ArrayRef& array) { return tarnel_expect(is_constant(array, ctx()), "is_constant"); }

// Looks up the stored verdict without computing one. An empty optional means nothing is stored,
// which differs from a stored false, and a verdict that is stored must be exact.
std::optional<bool> cached(const ArrayRef& array) {
  std::optional<StatValue> v = array.statistics().get(Stat::IsConstant);
  if (!v) return std::nullopt;
  EXPECT_TRUE(v->is_exact());
  return v->value.as_bool().value();
}

TEST(IsConstant, CheapAnswersFirst) {
  // Without a row there is no value to be constant, so the answer is false and no statistic is
  // written.
  ArrayRef empty = prim<int32_t>({});
  EXPECT_FALSE(constant(empty));
  EXPECT_EQ(cached(empty), std::nullopt);

  // A single row equals itself even when it is null, and here the verdict is stored.
  ArrayRef one_null = nprim<int32_t>({std::nullopt});
  EXPECT_TRUE(constant(one_null));
  EXPECT_EQ(cached(one_null), true);

  // Null rows count as equal to each other, whether they come from a null constant, a null array
  // or a primitive column whose rows are all null.
  EXPECT_TRUE(constant(ConstantArray::make(Scalar::null(DType::primitive(PType::I32, Nullability::Nullable)), 1000)));
  EXPECT_TRUE(constant(NullArray::make(3)));
  EXPECT_TRUE(constant(nprim<int32_t>({std::nullopt, std::nullopt, std::nullopt})));

  // The valid rows agree, but a null next to a value breaks constancy, and that false is stored
  // too.
  ArrayRef mixed = nprim<int32_t>({1, std::nullopt, 1});
  EXPECT_FALSE(constant(mixed));
  EXPECT_EQ(cached(mixed), false);

  // Equal exact bounds answer without reading the (here contradicting) values.
  ArrayRef bounded = prim<int64_t>({5, 6});
  bounded.statistics().set(Stat::Min, StatValue{Scalar::from_i64(5), Precision::Exact});
  bounded.statistics().set(Stat::Max, StatValue{Scalar::from_i64(5), Precision::Exact});
  EXPECT_TRUE(constant(bounded));
  // The same rows and bounds as above, except that the maximum is inexact. An inexact 5 proves
  // nothing about the largest value, so the rows 5 and 6 are compared and differ.
  ArrayRef loose = prim<int64_t>({5, 6});
  loose.statistics().set(Stat::Min, StatValue{Scalar::from_i64(5), Precision::Exact});
  loose.statistics().set(Stat::Max, StatValue{Scalar::from_i64(5), Precision::Inexact});
  EXPECT_FALSE(constant(loose));

  // Floats need an exact NaN count of zero as well.
  ArrayRef floats = prim<double>({1.5, 2.5});
  // Extremes taken with NaNs left out can be equal while a NaN row is present. With no NaN count
  // stored, the bounds of 1.5 do not decide and the rows 1.5 and 2.5 are read.
  floats.statistics().set(Stat::Min, StatValue{Scalar::from_f64(1.5), Precision::Exact});
  floats.statistics().set(Stat::Max, StatValue{Scalar::from_f64(1.5), Precision::Exact});
  EXPECT_FALSE(constant(floats));
  ArrayRef counted = prim<double>({1.5, 2.5});
  counted.statistics().set(Stat::Min, StatValue{Scalar::from_f64(1.5), Precision::Exact});
  counted.statistics().set(Stat::Max, StatValue{Scalar::from_f64(1.5), Precision::Exact});
  // The zero count closes the gap left by the bounds. The answer turns true although the rows
  // differ, which shows that they were not read.
  counted.statistics().set(Stat::NaNCount, StatValue{Scalar::from_u64(0), Precision::Exact});
  EXPECT_TRUE(constant(counted));

  ArrayRef decided = prim<int32_t>({1, 1});
  // The stored verdict contradicts the rows 1 and 1 on purpose: getting false back shows that an
  // exact verdict is taken before anything else is tried.
  decided.statistics().set(Stat::IsConstant, StatValue{Scalar::from_bool(false), Precision::Exact});
  EXPECT_FALSE(constant(decided));
}

TEST(IsConstant, FlatFormsCompareBitForBit) {
  // The two NaNs differ in the lowest two payload bits only. Under == a NaN is unequal even to
  // itself, so the "same NaN" case passes only when bits are compared, and the "NaN payloads" case
  // fails for the same reason.
  const double nan_a = std::bit_cast<double>(uint64_t{0x7ff8000000000001});
  const double nan_b = std::bit_cast<double>(uint64_t{0x7ff8000000000002});
  // The slice below keeps rows 1 to 3, which are all false. Row 0 is true and shares their
  // storage, so a kernel that ignored the slice's start would see a mixed column.
  ArrayRef longer = test::bools({true, false, false, false});
  struct Case {
    const char* name;
    ArrayRef input;
    bool constant;
  };
  // Zeros of opposite sign are equal under == but differ in the sign bit, so they are not
  // constant, for f16 (0x0000 against 0x8000) as for double. The string cases sit around the
  // twelve bytes a view can hold inline: longer values keep only a prefix in the view, so
  // "fourteen bytes" and "fourteen bytez" look alike until the full bytes are compared.
  const Case cases[] = {
      {"bools true", test::bools({true, true, true}), true},
      {"bools false", test::bools({false, false}), true},
      {"bools mixed", test::bools({true, false}), false},
      {"sliced bools", *longer.slice(1, 4), true},
      {"same NaN", prim<double>({nan_a, nan_a}), true},
      {"NaN payloads", prim<double>({nan_a, nan_b}), false},
      {"signed zeros", prim<double>({0.0, -0.0}), false},
      {"f16 zeros", prim<f16>({f16::from_bits(0), f16::from_bits(0x8000)}), false},
      {"long run", prim<int16_t>(std::vector<int16_t>(1000, 9)), true},
      {"late difference", [] {
         std::vector<uint8_t> v(1000, 1);
         // The only difference is in the last of 1000 rows, so leaving the scan early or dropping
         // the tail after a blockwise loop would give true.
         v[999] = 2;
         return prim<uint8_t>(v);
       }(),
       false},
      {"decimal i128", DecimalArray::new_i128(Buffer<__int128>::copy_from({5, 5}), DecimalDType(30, 0),
                                              Validity::non_nullable()),
       true},
      {"decimal differs", DecimalArray::new_i128(Buffer<__int128>::copy_from({5, 6}), DecimalDType(30, 0),
                                                 Validity::non_nullable()),
       false},
      {"inline strings", test::strs({"abc", "abc"}), true},
      {"long strings", test::strs({"fourteen bytes", "fourteen bytes"}), true},
      {"long strings differ at the end", test::strs({"fourteen bytes", "fourteen bytez"}), false},
      {"twelve bytes differ", test::strs({"twelve bytes", "twelve bytez"}), false},
      {"twelve against thirteen", test::strs({"twelve bytes", "twelve bytes!"}), false},
      {"extension", test::ext_array(prim<int64_t>({3, 3, 3})), true},
  };
  for (const Case& c : cases) EXPECT_EQ(constant(c.input), c.constant) << c.name;
}

// Row i is the run of sizes[i] elements that starts at offsets[i]. Offsets and sizes need the same
// length, while rows may overlap or leave elements unused.
ArrayRef list_view(std::vector<int32_t> elements, std::vector<uint32_t> offsets, std::vector<uint32_t> sizes) {
  return tarnel_expect(ListViewArray::try_new(prim<int32_t>(std::move(elements)), prim<uint32_t>(std::move(offsets)),
                                              prim<uint32_t>(std::move(sizes)), Validity::non_nullable(), test::LibraryCtx()),
                       "list view")
      .into_array();
}

TEST(IsConstant, NestedFormsThroughTheirChildren) {
  // Three empty lists are equal rows even though there is no element to compare.
  EXPECT_TRUE(constant(list_view({}, {0, 0, 0}, {0, 0, 0})));
  // Both rows name the same elements 0 and 1, so they are equal without a second copy of the
  // contents.
  EXPECT_TRUE(constant(list_view({1, 2}, {0, 0}, {2, 2})));
  // The rows start at 0 and 2 but both read [1, 2]: contents decide, not offsets.
  EXPECT_TRUE(constant(list_view({1, 2, 1, 2}, {0, 2}, {2, 2})));
  EXPECT_FALSE(constant(list_view({1, 2, 1, 3}, {0, 2}, {2, 2})));
  // The rows are [1, 2] and [2], so the differing sizes alone rule out constancy.
  EXPECT_FALSE(constant(list_view({1, 2, 1}, {0, 1}, {2, 1})));

  // The row count is passed separately because it cannot be derived from the elements when the
  // lists have size zero.
  const auto fsl = [](ArrayRef elements, uint32_t size, uint64_t len) {
    return tarnel_expect(FixedSizeListArray::try_new(std::move(elements), size, Validity::non_nullable(), len), "fsl");
  };
  // The elements 1, 2, 1, 2, 1, 2 are not constant themselves. The comparison goes list by list,
  // and each of the three rows is [1, 2].
  EXPECT_TRUE(constant(fsl(prim<int32_t>({1, 2, 1, 2, 1, 2}), 2, 3)));
  EXPECT_FALSE(constant(fsl(prim<int32_t>({1, 2, 1, 3}), 2, 2)));
  // Five lists of size zero are five equal rows, although the element array is empty.
  EXPECT_TRUE(constant(fsl(prim<int32_t>({}), 0, 5)));
  // Nulls inside the lists must sit at the same positions.
  EXPECT_TRUE(constant(fsl(nprim<int32_t>({1, std::nullopt, 1, std::nullopt}), 2, 2)));
  EXPECT_FALSE(constant(fsl(nprim<int32_t>({1, std::nullopt, std::nullopt, 1}), 2, 2)));

  // Field "a" is constant, so the verdict depends on "b" alone. Whatever is passed for "b" must
  // have two rows, since new_unchecked is given that length.
  auto make_struct = [](ArrayRef b) {
    return *StructArray::new_unchecked(FieldNames{"a", "b"}, {prim<int32_t>({1, 1}), std::move(b)}, 2,
                                       Validity::non_nullable());
  };
  EXPECT_TRUE(constant(make_struct(test::strs({"x", "x"}))));
  EXPECT_FALSE(constant(make_struct(test::strs({"x", "y"}))));
  // Three rows without fields have nothing to differ in, so they are equal.
  EXPECT_TRUE(constant(*StructArray::new_unchecked(FieldNames{}, {}, 3, Validity::non_nullable())));
}

TEST(IsConstantPartial, CarriesTheVerdictAndTheFirstValue) {
  const ArrayRef sevens = prim<int32_t>({7, 7, 7});
  // The flag is the caller's verdict, which the partial records next to the first row's value:
  // {true, 7} here.
  const Scalar partial = *is_constant_partial(sevens, true, ctx());
  EXPECT_EQ(partial.dtype(), is_constant_partial_dtype(sevens.dtype()));
  EXPECT_EQ(*partial.as_struct().field_by_idx(0), Scalar::from_bool(true));
  // The value field is nullable although the column is not, because the partial needs a null there
  // when it carries no value.
  EXPECT_EQ(partial.as_struct().field_by_idx(1)->dtype(), DType::primitive(PType::I32, Nullability::Nullable));
  // For an empty array the whole struct is null, even though true was passed. This is how a
  // partial says that it covers no row.
  EXPECT_TRUE(is_constant_partial(prim<int32_t>({}), true, ctx())->is_null());
  // A false verdict needs no value to compare with later, so the struct is present and only its
  // value field is null.
  EXPECT_TRUE(is_constant_partial(sevens, false, ctx())->as_struct().field_by_idx(1)->is_null());
}

TEST(IsConstantState, ObservesValuesAndNulls) {
  const DType i32 = DType::primitive(PType::I32, Nullability::Nullable);
  // The empty optional means that nothing has been observed yet, which is not the same as having
  // observed a null. The null after the first 3 makes the verdict false, and the second 3 does not
  // bring it back.
  IsConstantState state{std::nullopt, i32, true};
  state.observe(Scalar::primitive(int32_t{3}, Nullability::Nullable));
  state.observe(Scalar::null(i32));
  state.observe(Scalar::primitive(int32_t{3}, Nullability::Nullable));
  EXPECT_FALSE(state.is_constant);
  // The first null becomes the value to compare with, so a second null matches it.
  IsConstantState nulls{std::nullopt, i32, true};
  nulls.observe(Scalar::null(i32));
  nulls.observe(Scalar::null(i32));
  EXPECT_TRUE(nulls.is_constant);
}

// Feeds the chunks in order to one accumulator. Its type comes from the first chunk, so the list
// must not be empty and the chunks must share that type.
bool over_chunks(std::vector<ArrayRef> chunks) {
  AccumulatorRef acc = tarnel_expect(make_aggregate_fn<IsConstantAggregate>().accumulator(chunks[0].dtype()), "acc");
  for (const ArrayRef& chunk : chunks) EXPECT_TRUE(acc->accumulate(chunk, ctx()).ok());
  return *acc->finish()->as_bool().value();
}

TEST(IsConstantAggregate, AcrossChunks) {
  EXPECT_TRUE(over_chunks({prim<int32_t>({5, 5, 5}), prim<int32_t>({5})}));
  // Each chunk is constant by itself. Only comparing the held 5 with the 6 of the next chunk gives
  // false.
  EXPECT_FALSE(over_chunks({prim<int32_t>({5, 5}), prim<int32_t>({6})}));
  EXPECT_TRUE(over_chunks({nprim<int32_t>({std::nullopt, std::nullopt}), nprim<int32_t>({std::nullopt})}));
  EXPECT_FALSE(over_chunks({nprim<int32_t>({std::nullopt, std::nullopt}), nprim<int32_t>({1, 1})}));
  // An empty chunk adds no row, so the accumulator still gives its starting answer, false, as
  // is_constant does for an empty array.
  EXPECT_FALSE(over_chunks({prim<int32_t>({})}));

  // A verdict reached without a value still travels in the partial.
  AccumulatorRef mixed = tarnel_expect(make_aggregate_fn<IsConstantAggregate>().accumulator(
                                           DType::primitive(PType::I32, Nullability::Nullable)),
                                       "acc");
  // A value and a null in one chunk settle the verdict as false.
  ASSERT_TRUE(mixed->accumulate(nprim<int32_t>({1, std::nullopt}), ctx()).ok());
  const Scalar verdict = *mixed->flush();
  // A null partial would mean that no rows were seen and would be ignored by a merge, so the false
  // verdict must come out as a struct that is not null.
  EXPECT_FALSE(verdict.is_null());
  AccumulatorRef other = tarnel_expect(make_aggregate_fn<IsConstantAggregate>().accumulator(
                                           DType::primitive(PType::I32, Nullability::Nullable)),
                                       "acc");
  ASSERT_TRUE(other->accumulate(nprim<int32_t>({1, 1}), ctx()).ok());
  // The receiving accumulator has seen only ones and would answer true by itself; the merged flag
  // alone has to turn it.
  ASSERT_TRUE(other->merge_partial(verdict).ok());
  EXPECT_EQ(*other->finish(), Scalar::from_bool(false));

  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  const DType partial = is_constant_partial_dtype(i32);
  const Scalar seven = Scalar::primitive(int32_t{7}, Nullability::Nullable);
  AccumulatorRef acc = tarnel_expect(make_aggregate_fn<IsConstantAggregate>().accumulator(i32), "acc");
  ASSERT_TRUE(acc->accumulate(prim<int32_t>({7}), ctx()).ok());
  // The partial's 7 matches the 7 already held, so the verdict stays true.
  ASSERT_TRUE(acc->merge_partial(Scalar::struct_(partial, {Scalar::from_bool(true), seven})).ok());
  // The null partial stands for no rows. Merging it must leave {true, 7} as it was, which the next
  // line checks.
  ASSERT_TRUE(acc->merge_partial(Scalar::null(partial)).ok());
  EXPECT_EQ(*acc->partial_scalar(), Scalar::struct_(partial, {Scalar::from_bool(true), seven}));
  // The value still matches, but the false flag decides. The accumulator is then saturated,
  // because no further input can make it true again.
  ASSERT_TRUE(acc->merge_partial(Scalar::struct_(partial, {Scalar::from_bool(false), seven})).ok());
  EXPECT_TRUE(acc->is_saturated());
  EXPECT_EQ(*acc->finish(), Scalar::from_bool(false));
}

// An empty chunk holds no row, so its value (here a constant's) says nothing.
TEST(IsConstantAggregate, EmptyChunksOfAChunkedArrayAreSkipped) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  // The value 6 differs from the fives around it, so reading it despite the length of zero would
  // turn the verdict to false.
  const ArrayRef empty_six = ConstantArray::make(Scalar::primitive(int32_t{6}, Nullability::NonNullable), 0);
  // The element type is given explicitly so that a chunked array can also be built from no chunks
  // at all.
  const auto chunked = [&](std::vector<ArrayRef> chunks) {
    return tarnel_expect(ChunkedArray::try_new(std::move(chunks), i32), "chunks");
  };
  // Goes to the accumulator directly, so the cheap answers of is_constant cannot hide how chunks
  // are walked.
  const auto through_accumulator = [&](const ArrayRef& array) {
    AccumulatorRef acc = tarnel_expect(make_aggregate_fn<IsConstantAggregate>().accumulator(i32), "acc");
    EXPECT_TRUE(acc->accumulate(array, ctx()).ok());
    return *acc->finish()->as_bool().value();
  };

  const ArrayRef fives = chunked({prim<int32_t>({5, 5}), empty_six, prim<int32_t>({5})});
  EXPECT_TRUE(through_accumulator(fives));
  // Builds the array anew instead of reusing the one above, so no statistic left there can supply
  // the answer.
  EXPECT_TRUE(constant(chunked({prim<int32_t>({5, 5}), empty_six, prim<int32_t>({5})})));
  // The empty chunk must not reset the comparison either: the 5 before it is still held against
  // the 6 after it.
  EXPECT_FALSE(constant(chunked({prim<int32_t>({5, 5}), empty_six, prim<int32_t>({6})})));

  // Nothing but empty chunks: the fresh accumulator's answer.
  EXPECT_FALSE(through_accumulator(chunked({empty_six, prim<int32_t>({})})));
  EXPECT_FALSE(through_accumulator(chunked({})));
}

}  // namespace
}  // namespace tarnel
