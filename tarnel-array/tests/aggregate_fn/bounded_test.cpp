// Bounded minimum and maximum of strings and byte strings.
#include <gtest/gtest.h>

#include "tarnel/array/aggregate_fn/fns/bounded.hpp"
#include "test_arrays.hpp"

namespace tarnel {
namespace {

using test::ctx;

// The span points into the caller's storage, so that storage must outlive it; the string literals
// passed here do.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string text(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

TEST(Truncation, BoundsOfAtMostNBytes) {
  // A lower bound may simply be cut: "ab" is a prefix of "abd" and so sorts before it.
  EXPECT_EQ(text(truncate_utf8_lower_bound(bytes("abd"), 2)), "ab");
  // The second character takes two bytes, so a cut at 2 would split it; the cut moves back to the
  // character boundary after "a".
  EXPECT_EQ(text(truncate_utf8_lower_bound(bytes("a\xc3\xa9"), 2)), "a");
  EXPECT_EQ(text(truncate_utf8_lower_bound(bytes("\xc3\xa9"), 1)), "");
  // A cut prefix sorts below the value, so the last kept character is raised: "abd" becomes "ab",
  // then "ac".
  EXPECT_EQ(text(*truncate_utf8_upper_bound(bytes("abd"), 2)), "ac");
  EXPECT_EQ(text(*truncate_utf8_upper_bound(bytes("a\xc3\xa9"), 2)), "b");
  // Not even one character fits in the budget, so there is nothing to raise and no upper bound
  // exists.
  EXPECT_EQ(truncate_utf8_upper_bound(bytes("\xc3\xa9"), 1), std::nullopt);
  // Bytes that are not UTF-8 (a corrupt file) get the empty lower bound, not a stop.
  EXPECT_EQ(text(truncate_utf8_lower_bound(bytes("a\x80\x80\x80\x80\x80"), 5)), "");
  EXPECT_EQ(truncate_utf8_upper_bound(bytes("a\x80\x80\x80\x80\x80"), 5), std::nullopt);
  // Raising 0x7f gives U+0080, which needs two bytes and would break the budget of 2. The answer
  // is no bound; it does not fall back to "b".
  EXPECT_EQ(truncate_utf8_upper_bound(bytes("a\x7f" "b"), 2), std::nullopt);
  // U+07FE becomes U+07FF, which still takes two bytes, so the bound stays within 3.
  EXPECT_EQ(text(*truncate_utf8_upper_bound(bytes("a\xdf\xbe" "b"), 3)), "a\xdf\xbf");
  // Plain bytes carry: 0xff wraps to 0x00 and 0x61 becomes 0x62. In the next case the carry runs
  // off the front, which leaves no bound.
  EXPECT_EQ(*binary_upper_bound(std::vector<uint8_t>{0x61, 0xff, 0x10}, 2), (std::vector<uint8_t>{0x62, 0x00}));
  EXPECT_EQ(binary_upper_bound(std::vector<uint8_t>{0xff, 0xff, 0x01}, 2), std::nullopt);
}

template <class A>
AccumulatorRef bounded(uint64_t max_bytes, const DType& dtype) {
  return tarnel_expect(make_aggregate_fn<A>({max_bytes}).accumulator(dtype), "accepted");
}

TEST(Bounded, StringBoundsWithinTheBudget) {
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  AccumulatorRef lo = bounded<BoundedMinAggregate>(2, utf8), hi = bounded<BoundedMaxAggregate>(2, utf8);
  for (AccumulatorRef* acc : {&lo, &hi}) ASSERT_TRUE((*acc)->accumulate(test::strs({"abc", "abd"}), ctx()).ok());
  EXPECT_EQ(*lo->finish(), Scalar::from_str("ab").into_nullable());
  EXPECT_EQ(*hi->finish(), Scalar::from_str("ac").into_nullable());

  AccumulatorRef unknown = bounded<BoundedMaxAggregate>(1, utf8);
  ASSERT_TRUE(unknown->accumulate(test::strs({"\xc3\xa9"}), ctx()).ok());
  // Once the maximum has no bound within the budget, no later value can bring one back, so the
  // accumulator reports that it needs no more input.
  EXPECT_TRUE(unknown->is_saturated());
  const Scalar partial = *unknown->partial_scalar();
  // The partial holds the bound and a flag. A null bound with the flag set means unknown, while a
  // null bound without it means that no value was seen.
  EXPECT_TRUE(partial.as_struct().field_by_idx(0)->is_null());
  EXPECT_EQ(*partial.as_struct().field_by_idx(1), Scalar::from_bool(true));
  EXPECT_TRUE(unknown->finish()->is_null());

  const DType binary = DType::binary(Nullability::NonNullable);
  AccumulatorRef bin_lo = bounded<BoundedMinAggregate>(2, binary), bin_hi = bounded<BoundedMaxAggregate>(2, binary);
  const ArrayRef values = test::strs({"a\xff\x10"}, false, true);
  ASSERT_TRUE(bin_lo->accumulate(values, ctx()).ok());
  ASSERT_TRUE(bin_hi->accumulate(values, ctx()).ok());
  // Binary values are cut at any byte: the minimum keeps 61 ff, and the maximum carries to 62 00.
  EXPECT_EQ(bin_lo->finish()->value()->as_binary().as_slice().size(), 2u);
  EXPECT_EQ(bin_hi->finish()->value()->as_binary().as_slice()[0], 0x62);
}

TEST(Bounded, ExactForOtherTypesAndPartialsMerge) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  AccumulatorRef hi = bounded<BoundedMaxAggregate>(1, i32);
  // The budget of one byte does not touch an i32: 300 comes back whole.
  ASSERT_TRUE(hi->accumulate(test::prim<int32_t>({300, 7}), ctx()).ok());
  EXPECT_EQ(*hi->finish(), Scalar::primitive(int32_t{300}, Nullability::Nullable));

  const DType partial = bounded_partial_dtype(i32);
  const Scalar seven = Scalar::primitive(int32_t{7}, Nullability::Nullable);
  ASSERT_TRUE(hi->merge_partial(Scalar::struct_(partial, {seven, Scalar::from_bool(false)})).ok());
  // The partial is 7, not 300, because finish() above started a new group.
  EXPECT_EQ(*hi->partial_scalar(), Scalar::struct_(partial, {seven, Scalar::from_bool(false)}));
  // A null partial and a struct with a null bound and an unset flag both stand for an empty group,
  // so 7 survives the two merges.
  ASSERT_TRUE(hi->merge_partial(Scalar::null(partial)).ok());
  ASSERT_TRUE(hi->merge_partial(Scalar::struct_(partial, {Scalar::null(i32.as_nullable()), Scalar::from_bool(false)})).ok());
  EXPECT_EQ(*hi->finish(), seven);
  // The flag outweighs the value beside it: one unknown side makes the merged maximum unknown.
  ASSERT_TRUE(hi->merge_partial(Scalar::struct_(partial, {seven, Scalar::from_bool(true)})).ok());
  EXPECT_TRUE(hi->is_saturated());
  AccumulatorRef fresh = bounded<BoundedMaxAggregate>(1, i32);
  EXPECT_EQ(fresh->merge_partial(Scalar::from_i32(1)).error().to_string(),
            fmt::format("Other error: BoundedMax partial must be a struct, got {}", i32));
}

}  // namespace
}  // namespace tarnel
