// Sortedness with nulls first: the entry point and the statistics it
// stores, the per-form kernels, the partial state and chunk boundaries.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "tarnel/array/aggregate_fn/fns/is_sorted.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "test_arrays.hpp"

namespace tarnel {
namespace {

using test::ctx;
using test::nprim;
using test::prim;

bool sorted(const ArrayRef& a) { return tarnel_expect(is_sorted(a, ctx()), "is_sorted"); }
// The strict form also refuses equal neighbours, and two nulls count as equal.
bool strict(const ArrayRef& a) { return tarnel_expect(is_strict_sorted(a, ctx()), "is_strict_sorted"); }

// Reads a stored flag without computing it, so the checks can tell "not stored" from a stored
// false. It does not look at the precision.
std::optional<bool> stat(const ArrayRef& a, Stat s) {
  std::optional<StatValue> v = a.statistics().get(s);
  if (!v) return std::nullopt;
  return v->value.as_bool().value();
}

TEST(IsSortedKernels, OrderPerKind) {
  // The order used is total: a NaN with the sign bit set goes below negative infinity, while a
  // positive NaN goes above the other numbers.
  const double neg_nan = std::bit_cast<double>(uint64_t{0xfff8000000000000});
  struct Case {
    const char* name;
    ArrayRef input;
    bool sorted, strict;
  };
  // Builds 10^20, which does not fit in 64 bits, so comparing only the low word of an i256 would
  // not be enough.
  i256 big = 1;
  for (int i = 0; i < 20; ++i) big *= 10;
  // Several cases catch a comparison in the wrong type. Read as signed, the u8 value 255 would be
  // -1 and sort below 1; the byte 0xc3 would likewise sort before "A". The i128 value 2^64 has a
  // low word of zero, just like the 0 before it. The long string has thirteen bytes and its prefix
  // twelve, so their first twelve bytes tie and the length must decide. Strictly sorted bools have
  // room for one null, one false and one true.
  const Case cases[] = {
      {"zeros up", prim<double>({-0.0, 0.0}), true, true},
      {"zeros down", prim<double>({0.0, -0.0}), false, false},
      {"NaN last", prim<double>({1.0, NAN}), true, true},
      {"NaN first", prim<double>({NAN, 1.0}), false, false},
      {"negative NaN below -inf", prim<double>({neg_nan, -INFINITY}), true, true},
      {"same NaN", prim<double>({NAN, NAN}), true, false},
      {"u8", prim<uint8_t>({1, 255}), true, true},
      {"i8 up", prim<int8_t>({-1, 1}), true, true},
      {"i8 down", prim<int8_t>({1, -1}), false, false},
      {"bools", test::bools({false, false, true}), true, false},
      {"bools strict pair", test::bools({false, true}), true, true},
      {"bools three", test::bools({false, true, true}), true, false},
      {"bools down", test::bools({true, false}), false, false},
      {"bools null first", test::nbools({std::nullopt, false, true}), true, true},
      {"bools null inside", test::nbools({false, std::nullopt, true}), false, false},
      {"bools two nulls", test::nbools({std::nullopt, std::nullopt, true}), true, false},
      {"strings", test::strs({"a", "ab", "b"}), true, true},
      {"strings down", test::strs({"ab", "a"}), false, false},
      {"long then its prefix", test::strs({"0123456789abc", "0123456789ab"}), false, false},
      {"prefix then long", test::strs({"0123456789ab", "0123456789abc"}), true, true},
      {"unsigned bytes", test::strs({"A", "\xc3\xa9"}), true, true},
      {"null then string", test::strs({std::nullopt, "a"}, true), true, true},
      {"string then null", test::strs({"a", std::nullopt}, true), false, false},
      {"decimal i128", DecimalArray::new_i128(Buffer<__int128>::copy_from({-1, 0, __int128{1} << 64}),
                                              DecimalDType(30, 0), Validity::non_nullable()),
       true, true},
      {"decimal i256", DecimalArray::new_i256(Buffer<i256>::copy_from({-big, i256(0), big}), DecimalDType(40, 0),
                                              Validity::non_nullable()),
       true, true},
      {"all null", nprim<int32_t>({std::nullopt, std::nullopt}), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorted(c.input), c.sorted) << c.name;
    // Asked second and on the same array, so a sorted verdict stored by the line above must not be
    // taken for a strict one: for two equal NaNs the first answer is true and this one false.
    EXPECT_EQ(strict(c.input), c.strict) << c.name;
  }
}

TEST(IsSorted, CheapAnswersAndStoredStatistics) {
  // One row is in order under both rules, null or not, and the answer is given without storing a
  // statistic.
  ArrayRef one = nprim<int32_t>({std::nullopt});
  EXPECT_TRUE(sorted(one) && strict(one));
  EXPECT_EQ(stat(one, Stat::IsSorted), std::nullopt);

  // Five equal rows fail the strict rule. Only the strict flag is stored, because failing it says
  // nothing about the plain order, which in fact holds.
  ArrayRef five = ConstantArray::make(Scalar::from_i32(1), 5);
  EXPECT_FALSE(strict(five));
  EXPECT_EQ(stat(five, Stat::IsStrictSorted), false);
  EXPECT_EQ(stat(five, Stat::IsSorted), std::nullopt);
  EXPECT_TRUE(sorted(five));
  EXPECT_TRUE(sorted(NullArray::make(3)));
  EXPECT_FALSE(strict(NullArray::make(3)));

  // Structs have no order here, so the answer is false. Nothing is stored, since the rows were not
  // found to be out of order.
  ArrayRef fields = *StructArray::new_unchecked(FieldNames{"a"}, {prim<int32_t>({2, 1})}, 2, Validity::non_nullable());
  EXPECT_FALSE(sorted(fields));
  EXPECT_EQ(stat(fields, Stat::IsSorted), std::nullopt);

  // The leading null sorts before 1, so the column is strictly sorted. That implies the plain
  // order, and both flags are stored.
  ArrayRef leading_null = nprim<int32_t>({std::nullopt, 1, 2});
  EXPECT_TRUE(strict(leading_null));
  EXPECT_EQ(stat(leading_null, Stat::IsSorted), true);
  EXPECT_EQ(stat(leading_null, Stat::IsStrictSorted), true);

  // The null after 1 breaks the plain order as well, but a strict call that fails records only its
  // own flag and leaves IsSorted open.
  ArrayRef inner_null = nprim<int32_t>({1, std::nullopt, 2});
  EXPECT_FALSE(strict(inner_null));
  EXPECT_EQ(stat(inner_null, Stat::IsStrictSorted), false);
  EXPECT_EQ(stat(inner_null, Stat::IsSorted), std::nullopt);

  // Two leading nulls are equal neighbours: they break the strict order and keep the plain one.
  ArrayRef two_nulls = nprim<int32_t>({std::nullopt, std::nullopt, 1});
  EXPECT_FALSE(strict(two_nulls));
  EXPECT_TRUE(sorted(two_nulls));

  // Here the implication runs the other way: a column that is not even sorted cannot be strictly
  // sorted, so the plain call stores the strict false too.
  ArrayRef down = prim<int32_t>({2, 1});
  EXPECT_FALSE(sorted(down));
  EXPECT_EQ(stat(down, Stat::IsStrictSorted), false);

  // An inexact true is only a hint. The rows 2 and 1 are still read, and the computed verdict
  // replaces the hint with an exact one.
  ArrayRef hinted = prim<int32_t>({2, 1});
  hinted.statistics().set(Stat::IsSorted, StatValue{Scalar::from_bool(true), Precision::Inexact});
  EXPECT_FALSE(sorted(hinted));
  EXPECT_TRUE(hinted.statistics().get(Stat::IsSorted)->is_exact());

  ArrayRef ext = test::ext_array(prim<int64_t>({1, 2}));
  EXPECT_FALSE(sorted(ext));  // extension types are not ordered by the entry point
}

TEST(IsSortedPartial, FirstAndLastRows) {
  // An empty array has no first or last row, so the partial is a null struct, yet it still carries
  // the full partial type.
  const Scalar empty = *is_sorted_partial(prim<int32_t>({}), true, false, ctx());
  EXPECT_TRUE(empty.is_null());
  EXPECT_EQ(empty.dtype(), is_sorted_partial_dtype(DType::primitive(PType::I32, Nullability::NonNullable)));
  // Fields 2 and 3 hold the first and last rows. A null first row is a null field inside a struct
  // that is not null, which keeps it apart from the empty case above.
  const Scalar partial = *is_sorted_partial(nprim<int32_t>({std::nullopt, 3}), true, true, ctx());
  EXPECT_TRUE(partial.as_struct().field_by_idx(2)->is_null());
  EXPECT_EQ(*partial.as_struct().field_by_idx(3), Scalar::primitive(int32_t{3}, Nullability::Nullable));
  // The boundary fields become nullable even for a column that is not, whereas the flag at index 0
  // stays non-nullable.
  const DType utf8 = is_sorted_partial_dtype(DType::utf8(Nullability::NonNullable));
  EXPECT_EQ(*utf8.as_struct_fields().field_by_index(2), DType::utf8(Nullability::Nullable));
  EXPECT_EQ(*utf8.as_struct_fields().field_by_index(0), DType::boolean(Nullability::NonNullable));
}

// Whether ties are allowed is fixed when the aggregate is made. The accumulator takes its type
// from the first chunk, so at least one chunk is needed.
bool over_chunks(bool is_strict, std::vector<ArrayRef> chunks) {
  AccumulatorRef acc =
      tarnel_expect(make_aggregate_fn<IsSortedAggregate>({is_strict}).accumulator(chunks[0].dtype()), "acc");
  for (const ArrayRef& chunk : chunks) EXPECT_TRUE(acc->accumulate(chunk, ctx()).ok());
  return *acc->finish()->as_bool().value();
}

TEST(IsSortedAggregate, ChunkBoundaries) {
  // The chunks meet at 2 and 2. Each is strictly sorted alone, so only the comparison across the
  // boundary separates this case from the strict one below.
  EXPECT_TRUE(over_chunks(false, {prim<int32_t>({1, 2}), prim<int32_t>({2, 3})}));
  EXPECT_FALSE(over_chunks(true, {prim<int32_t>({1, 2}), prim<int32_t>({2, 3})}));
  EXPECT_FALSE(over_chunks(false, {prim<int32_t>({1, 3}), prim<int32_t>({2})}));
  // The boundary follows the rule for nulls inside a chunk: null before 1 is strictly ascending, 1
  // before null is not sorted, and null before null is a tie.
  EXPECT_TRUE(over_chunks(true, {nprim<int32_t>({std::nullopt}), nprim<int32_t>({1})}));
  EXPECT_FALSE(over_chunks(false, {nprim<int32_t>({1}), nprim<int32_t>({std::nullopt})}));
  EXPECT_FALSE(over_chunks(true, {nprim<int32_t>({std::nullopt}), nprim<int32_t>({std::nullopt})}));
  // The constant chunk supplies 4 as both its first and its last row: 1 before 4 is in order, and
  // the tie of 4 with 4 is allowed in the plain form.
  EXPECT_TRUE(over_chunks(false, {prim<int32_t>({1}), ConstantArray::make(Scalar::from_i32(4), 3),
                                  prim<int32_t>({4, 9})}));

  // A partial's flags and boundary values merge like a chunk.
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  AccumulatorRef acc = tarnel_expect(make_aggregate_fn<IsSortedAggregate>({false}).accumulator(i32), "acc");
  ASSERT_TRUE(acc->accumulate(prim<int32_t>({1, 5}), ctx()).ok());
  // The held last row is 5 and the partial starts at 6, so the order holds and the last row
  // becomes 9.
  ASSERT_TRUE(acc->merge_partial(*is_sorted_partial(prim<int32_t>({6, 9}), true, false, ctx())).ok());
  EXPECT_FALSE(acc->is_saturated());
  // This partial starts at 8, below the 9 now held. The order is broken for good, and the
  // accumulator reports that further input cannot change its answer.
  ASSERT_TRUE(acc->merge_partial(*is_sorted_partial(prim<int32_t>({8, 10}), true, false, ctx())).ok());
  EXPECT_TRUE(acc->is_saturated());
}

// An unsorted state's partial still names the first and the last row it
// covers, whether the order broke inside a chunk or at a boundary.
TEST(IsSortedAggregate, UnsortedPartialKeepsTheLastRow) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  struct Case {
    const char* name;
    std::vector<ArrayRef> chunks;
    int32_t first;
    int32_t last;
  };
  // In the first case the order breaks at 3 after 5, but the last row is the 7 behind it, so the
  // scan's stopping point must not be stored as the last row. In the second both chunks are
  // sorted, 6 before 1 breaks the order between them, and the last row must still advance to 2.
  const Case cases[] = {
      {"inside a chunk", {prim<int32_t>({1, 2}), prim<int32_t>({5, 3, 7})}, 1, 7},
      {"at a boundary", {prim<int32_t>({5, 6}), prim<int32_t>({1, 2})}, 5, 2},
  };
  for (const Case& c : cases) {
    AccumulatorRef acc = tarnel_expect(make_aggregate_fn<IsSortedAggregate>({false}).accumulator(i32), "acc");
    for (const ArrayRef& chunk : c.chunks) ASSERT_TRUE(acc->accumulate(chunk, ctx()).ok()) << c.name;
    const Scalar partial = *acc->flush();
    // A null partial would claim that no rows were covered, so an unsorted state must give a
    // struct that is not null.
    ASSERT_FALSE(partial.is_null()) << c.name;
    const StructScalar fields = partial.as_struct();
    EXPECT_EQ(*fields.field_by_idx(0), Scalar::from_bool(false)) << c.name;
    EXPECT_EQ(*fields.field_by_idx(2), Scalar::primitive(c.first, Nullability::Nullable)) << c.name;
    EXPECT_EQ(*fields.field_by_idx(3), Scalar::primitive(c.last, Nullability::Nullable)) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
