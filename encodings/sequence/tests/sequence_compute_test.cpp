// Filter, compare, membership, cast, slice, take and the aggregate kernels,
// each reached the way the executor and the optimizer reach them.
#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/fns/is_sorted.hpp>
#include <tarnel/array/aggregate_fn/fns/min_max.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp>
#include <tarnel/array/scalar_fn/typed.hpp>
#include <tarnel/array/validity/mask_execute.hpp>

#include "sequence_test_env.hpp"
#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel::sequence {
namespace {

using namespace sequence_testing;

// The answer of the execute-parent kernels registered for (parent, child) in the sequence session.
std::optional<ArrayRef> kernel_answer(const ArrayRef& parent, const ArrayRef& child, size_t index) {
  // The context supplies the kernels of the session. The index is the child's position within the
  // parent, and an empty optional means that no kernel gave an answer.
  ExecutionCtx ctx(session());
  return *KernelSession::lookup_execute_parent(parent, child, index, ctx.kernels(), ctx);
}

// Expected answers as a bool per row: only(5, {2}) is false, false, true, false, false. The rows
// must be below len, since the vector access is unchecked.
std::vector<bool> only(uint64_t len, std::initializer_list<uint64_t> rows) {
  std::vector<bool> out(len, false);
  for (uint64_t r : rows) out[r] = true;
  return out;
}

TEST(SequenceFilter, KeptRowsOnly) {
  const ArrayRef u8 = seq<uint8_t>(10, 3, 50);
  // The filter array is the parent and the sequence its child 0. Row 7 is 10 + 3 * 7 = 31 and row
  // 49 is 10 + 3 * 49 = 157, still within uint8_t.
  const std::optional<ArrayRef> kept = kernel_answer(*u8.filter(Mask::from_indices(50, {0, 7, 49})), u8, 0);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->is<Primitive>());
  EXPECT_EQ(values_of(*kept), (std::vector<int64_t>{10, 31, 157}));

  const ArrayRef i32 = seq<int32_t>(100, -5, 40, Nullability::Nullable);
  ExecutionCtx ctx(session());
  // The same work through the executor instead of a direct lookup: rows 1 and 3 are 100 - 5 = 95
  // and 100 - 15 = 85.
  const ArrayRef filtered = *execute_until_canonical(*i32.filter(Mask::from_indices(40, {1, 3})), ctx);
  EXPECT_EQ(values_of(filtered), (std::vector<int64_t>{95, 85}));
  // The filtered values stay nullable although no row is null.
  EXPECT_EQ(filtered.validity()->kind(), Validity::Kind::AllValid);

  const ArrayRef constant = seq<int64_t>(7, 0, 8);
  EXPECT_EQ(values_of(*constant.filter(Mask::from_indices(8, {0, 2, 4, 6}))), (std::vector<int64_t>{7, 7, 7, 7}));
  // All true: the very array; none kept: an empty primitive array.
  const ArrayRef all = *FilterArray::try_new(constant, Mask::new_true(8));
  // Identity is tested, not equality. sequence_filter stops on a mask without explicit values, so
  // a mask in that form has to be answered before it is called.
  EXPECT_TRUE(kernel_answer(all, constant, 0)->ptr_eq(constant));
  const ArrayRef none = *FilterArray::try_new(constant, Mask::new_false(8));
  EXPECT_EQ(kernel_answer(none, constant, 0)->len(), 0u);
}

// The kernel finds the one row that can hold the constant instead of comparing row by row. A hit
// gives a boolean array, a miss a constant that needs no memory per row.
TEST(SequenceCompare, EqualitySolvedForTheRow) {
  const ArrayRef s = seq<uint32_t>(10, 5, 100);
  // The index must say which operand the child is: 0 for the left, 1 for the right. A parent that
  // cannot be built is recorded as a failure and returned as empty, so the error is never
  // dereferenced.
  const auto eq = [&](const ArrayRef& lhs, const ArrayRef& rhs, size_t index, const ArrayRef& child) {
    const TarnelResult<ArrayRef> parent = binary_array(lhs, rhs, Operator::Eq);
    if (!parent.ok()) ADD_FAILURE() << parent.error().to_string();
    return parent.ok() ? kernel_answer(*parent, child, index) : std::nullopt;
  };
  const auto u32 = [](uint32_t v) { return ConstantArray::make(Scalar::primitive(v, Nullability::NonNullable), 100); };
  // (35 - 10) / 5 = 5, so row 5 is the only match.
  const std::optional<ArrayRef> hit = eq(s, u32(35), 0, s);
  ASSERT_TRUE(hit && hit->is<Bool>());
  EXPECT_EQ(bools_of(*hit), only(100, {5}));
  EXPECT_FALSE(hit->dtype().is_nullable());
  EXPECT_EQ(bools_of(*eq(u32(35), s, 1, s)), only(100, {5}));  // constant on the left
  // Three ways to miss: 36 lies between two rows, 5 is below the base, and 600 would be row 118 of
  // a sequence with 100 rows.
  for (uint32_t miss : {36u, 5u, 600u}) {
    const std::optional<ArrayRef> none = eq(s, u32(miss), 0, s);
    ASSERT_TRUE(none && none->is<Constant>()) << miss;
    EXPECT_EQ(bools_of(*none), only(100, {}));
  }
  const ArrayRef down = seq<int16_t>(100, -3, 10);
  const auto i16 = [](int16_t v) { return ConstantArray::make(Scalar::primitive(v, Nullability::NonNullable), 10); };
  // With a negative multiplier the difference is negative too: (73 - 100) / -3 = 9, the last row.
  // The value 101 lies above the first row and so matches nothing.
  EXPECT_EQ(bools_of(*eq(down, i16(73), 0, down)), only(10, {9}));
  EXPECT_TRUE(eq(down, i16(101), 0, down)->is<Constant>());

  const ArrayRef flat = seq<int64_t>(7, 0, 4);
  const auto i64 = [](int64_t v) { return ConstantArray::make(Scalar::primitive(v, Nullability::Nullable), 4); };
  // With multiplier 0 there is no row to solve for: either every row equals the constant or none
  // does.
  const std::optional<ArrayRef> all = eq(flat, i64(7), 0, flat);
  EXPECT_EQ(bools_of(*all), only(4, {0, 1, 2, 3}));
  // The sequence is not nullable here; the nullability comes from the constant.
  EXPECT_TRUE(all->dtype().is_nullable());
  EXPECT_EQ(bools_of(*eq(flat, i64(8), 0, flat)), only(4, {}));

  // Other operators, other operand shapes and other types: the general path.
  EXPECT_FALSE(kernel_answer(*binary_array(s, u32(35), Operator::Lt), s, 0).has_value());
  // The right side is a sequence, not a constant, so the kernel declines even though both sides
  // hold the same values.
  EXPECT_FALSE(eq(s, seq<uint32_t>(10, 5, 100), 0, s).has_value());
  {
    ExecutionCtx direct(session());
    const ArrayRef f64 = ConstantArray::make(Scalar::primitive(35.0, Nullability::NonNullable), 100);
    // The outer result is a success and the inner optional is empty: another type is declined, not
    // reported as an error.
    EXPECT_FALSE(sequence_compare(s, f64, CompareOperator::Eq, direct)->has_value());
  }
  // A null constant: a null boolean constant.
  const std::optional<ArrayRef> null = eq(s, ConstantArray::make(Scalar::null(DType::primitive(PType::U32, Nullability::Nullable)), 100), 0, s);
  // The null constant is answered by a kernel too, not declined.
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(null->dtype().is_nullable());

  // Through the executor, any operator gives the values' answer.
  ExecutionCtx ctx(session());
  // The values below 35 are 10, 15, 20, 25 and 30, hence 5 rows.
  const Mask lt = *execute_mask(*binary_array(s, u32(35), Operator::Lt), ctx);
  EXPECT_EQ(lt.true_count(), 5u);
  // 10 + 5 * 99 = 505 is the value of the last row.
  const Mask hit_mask = *execute_mask(*binary_array(s, u32(505), Operator::Eq), ctx);
  EXPECT_EQ(hit_mask.true_count(), 1u);
}

// A constant of another integer type is converted, not left to the general
// path; one that the sequence's type cannot hold equals no row.
TEST(SequenceCompare, ConstantsOfOtherIntegerTypes) {
  ExecutionCtx ctx(session());
  const ArrayRef s = seq<uint32_t>(10, 5, 100);
  // The sequence runs from 10 to 505 in uint32_t. 35 and 15 fit that type whatever width they
  // arrive in and give rows 5 and 1; -5 and 2^40 do not fit it.
  const struct {
    const char* name;
    Scalar constant;
    std::vector<bool> rows;
  } cases[] = {
      {"wider signed", Scalar::primitive(int64_t{35}, Nullability::NonNullable), only(100, {5})},
      {"narrower", Scalar::primitive(uint8_t{15}, Nullability::NonNullable), only(100, {1})},
      {"negative", Scalar::primitive(int64_t{-5}, Nullability::NonNullable), only(100, {})},
      {"too wide", Scalar::primitive(uint64_t{1} << 40, Nullability::NonNullable), only(100, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<std::optional<ArrayRef>> answer =
        sequence_compare(s, ConstantArray::make(c.constant, 100), CompareOperator::Eq, ctx);
    // Both levels are checked: a constant the type cannot hold must give an answer with no
    // matching row, neither an error nor a declined kernel.
    ASSERT_TRUE(answer.ok() && answer->has_value());
    EXPECT_EQ(bools_of(**answer), c.rows);
  }
}

// The arguments are base, multiplier, length and value, and a value that no row holds is an error.
// Callers depend on that: sequence_list_contains skips an element whose search fails.
TEST(SequenceCompare, FindSequenceIndex) {
  EXPECT_EQ(*find_sequence_index(PValue(uint32_t{10}), PValue(uint32_t{5}), 100, PValue(uint32_t{35})), 5u);
  // (0 - 50) / -10 = 5, the last of 6 rows.
  EXPECT_EQ(*find_sequence_index(PValue(int8_t{50}), PValue(int8_t{-10}), 6, PValue(int8_t{0})), 5u);
  // The distance from base to value is 2^64 - 2, more than int64_t can hold, and twice the
  // multiplier. The search must therefore not take the difference in the signed type.
  EXPECT_EQ(*find_sequence_index(PValue(int64_t{INT64_MIN}), PValue(int64_t{INT64_MAX}), 3, PValue(int64_t{INT64_MAX - 1})), 2u);
  // 36 - 10 = 26 is not a multiple of 5; the message quotes the failed division.
  EXPECT_EQ(find_sequence_index(PValue(uint32_t{10}), PValue(uint32_t{5}), 100, PValue(uint32_t{36})).error().to_string().find("26 % 5 != 0") != std::string::npos, true);
  // 600 is a multiple of 5 away from the base, but its row, 118, is past the end.
  EXPECT_FALSE(find_sequence_index(PValue(uint32_t{10}), PValue(uint32_t{5}), 100, PValue(uint32_t{600})).ok());
  // With no rows, even the base itself is not found.
  EXPECT_FALSE(find_sequence_index(PValue(uint32_t{10}), PValue(uint32_t{5}), 0, PValue(uint32_t{10})).ok());
}

// The list is child 0 and the needle child 1, which is why the sequence is reduced with index 1 in
// the tests below.
ArrayRef list_contains(const ArrayRef& list, const ArrayRef& needle) {
  return *ScalarFnArray::try_new(make_scalar_fn<ListContainsFn>(), {list, needle});
}

// Every one of the len rows holds the same list. The element type is passed separately so that an
// empty list has one as well.
ArrayRef constant_list(std::vector<Scalar> elements, DType element, uint64_t len, Nullability n = Nullability::NonNullable) {
  return ConstantArray::make(Scalar::list(std::move(element), std::move(elements), n), len);
}

TEST(SequenceListContains, MembersFromTheListElements) {
  const DType u64 = DType::primitive(PType::U64, Nullability::NonNullable);
  const ArrayRef rows = seq<uint64_t>(0, 1, 10);
  const ArrayRef parent = list_contains(
      constant_list({Scalar::from_u64(3), Scalar::from_u64(7), Scalar::from_u64(42)}, u64, 10), rows);
  // Only the rewrite is asked for here, without executing. 3 and 7 are their own row numbers, and
  // 42 is past row 9, so it is skipped without spoiling the answer.
  const std::optional<ArrayRef> answer = *rows.reduce_parent(parent, 1);
  ASSERT_TRUE(answer && answer->is<Bool>());
  EXPECT_EQ(bools_of(*answer), only(10, {3, 7}));

  const DType i32 = DType::primitive(PType::I32, Nullability::Nullable);
  const ArrayRef tens = seq<int32_t>(10, 10, 5);
  const ArrayRef with_null = list_contains(
      constant_list({Scalar::primitive(15, Nullability::Nullable), Scalar::primitive(30, Nullability::Nullable),
                     Scalar::primitive(30, Nullability::Nullable), Scalar::null(i32)},
                    i32, 5, Nullability::Nullable),
      tens);
  // The rows are 10, 20, 30, 40 and 50. 15 falls between two of them, the repeated 30 sets the bit
  // of row 2 twice to no further effect, and the null element is skipped.
  const std::optional<ArrayRef> nullable = *tens.reduce_parent(with_null, 1);
  EXPECT_EQ(bools_of(*nullable), only(5, {2}));
  // The rows are not nullable; the list's type makes the answer so.
  EXPECT_TRUE(nullable->dtype().is_nullable());

  const DType i8 = DType::primitive(PType::I8, Nullability::NonNullable);
  const ArrayRef down = seq<int8_t>(50, -10, 6);
  // The elements come in the opposite order of the rows: 0 is found at row 5 and 50 at row 0. Each
  // sets its own bit, so the order of the list does not matter.
  EXPECT_EQ(bools_of(**down.reduce_parent(list_contains(constant_list({Scalar::primitive(int8_t{0}, Nullability::NonNullable),
                                                                        Scalar::primitive(int8_t{50}, Nullability::NonNullable)},
                                                                       i8, 6),
                                                         down),
                                          1)),
            only(6, {0, 5}));
  // With no elements the loop never runs, and the bits keep their initial false.
  EXPECT_EQ(bools_of(**rows.reduce_parent(list_contains(constant_list({}, u64, 10), rows), 1)), only(10, {}));
  const ArrayRef fours = seq<uint64_t>(4, 0, 3);
  // Every row is 4. The search names only one row, so the zero multiplier has to be handled apart
  // by setting all bits.
  EXPECT_EQ(bools_of(**fours.reduce_parent(list_contains(constant_list({Scalar::from_u64(4)}, u64, 3), fours), 1)),
            only(3, {0, 1, 2}));
  // Through the optimizer and executor.
  ExecutionCtx ctx(session());
  // The parent from the start of the test, now evaluated in full: rows 3 and 7 are true.
  EXPECT_EQ(execute_mask(parent, ctx)->true_count(), 2u);
}

// A sequence's length is a claim no bytes bound: answers of that many rows
// that memory cannot hold are errors, never stops.
TEST(SequenceKernels, AnswersBeyondMemoryAreErrors) {
  // Past any machine's memory even as one bit per row.
  constexpr uint64_t kVast = uint64_t{1} << 48;
  const DType u64 = DType::primitive(PType::U64, Nullability::NonNullable);
  // The last value, 2^48 - 1, fits uint64_t, so the sequence itself is valid. Its answer at one
  // bit per row would take 2^45 bytes.
  const ArrayRef rising = seq<uint64_t>(0, 1, kVast);
  const ArrayRef flat = seq<uint64_t>(7, 0, kVast);
  // The result is returned as it is, since dereferencing it here would lose the error under test.
  const auto equal_to = [&](const ArrayRef& sequence, uint64_t value) {
    ExecutionCtx ctx(session());
    return sequence_compare(sequence, ConstantArray::make(Scalar::from_u64(value), kVast), CompareOperator::Eq,
                            ctx);
  };
  // This calls the function directly, so no context or optimizer stands between the test and the
  // error.
  const auto contains = [&](const ArrayRef& sequence, uint64_t value) {
    return sequence_list_contains(constant_list({Scalar::from_u64(value)}, u64, kVast), sequence);
  };
  const struct {
    const char* name;
    // The kernels run while this table is being built; the loop below only looks at their results.
    TarnelResult<std::optional<ArrayRef>> result;
  } cases[] = {
      {"compare, one row holds the value", equal_to(rising, 5)},
      {"compare, every row holds the value", equal_to(flat, 7)},
      {"list contains, one row holds the value", contains(rising, 5)},
      {"list contains, every row holds the value", contains(flat, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), "memory allocation of")) << c.result.error().to_string();
  }
  // No row holding the value needs no memory of the length.
  const TarnelResult<std::optional<ArrayRef>> miss = equal_to(rising, kVast + 5);
  ASSERT_TRUE(miss.ok() && miss->has_value());
  EXPECT_TRUE((*miss)->is<Constant>());
}

TEST(SequenceListContains, ElementsOfOtherIntegerTypes) {
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  const ArrayRef rows = seq<uint16_t>(0, 1, 10);
  // The list elements are int64_t and the rows uint16_t. -1 and 70000 do not fit the rows' type;
  // each is skipped on its own, so the 9 that follows them is still found.
  const std::optional<ArrayRef> answer = *sequence_list_contains(
      constant_list({Scalar::primitive(int64_t{3}, Nullability::NonNullable),
                     Scalar::primitive(int64_t{-1}, Nullability::NonNullable),
                     Scalar::primitive(int64_t{70000}, Nullability::NonNullable),
                     Scalar::primitive(int64_t{9}, Nullability::NonNullable)},
                    i64, 10),
      rows);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(bools_of(*answer), only(10, {3, 9}));
}

TEST(SequenceCast, NewSequenceOrDecline) {
  ExecutionCtx ctx(session());
  const ArrayRef u8 = seq<uint8_t>(1, 2, 100);
  // Only the optimizer runs, with the session's rules, so a sequence coming out shows that the
  // cast was rewritten without computing values.
  const auto cast_of = [&](const ArrayRef& array, const DType& target) { return *array.cast(target)->optimized(&session()); };
  const ArrayRef wide = cast_of(u8, DType::primitive(PType::U32, Nullability::NonNullable));
  ASSERT_TRUE(wide.is<Sequence>());
  // The stored numbers must change type together with the array, because the kernels dispatch on
  // the base's type.
  EXPECT_EQ(SequenceArray::from_array(wide)->base().ptype(), PType::U32);

  const ArrayRef i32 = seq<int32_t>(3, 4, 10);
  // The integer type stays the same and only the nullability changes; that too gives a sequence.
  const ArrayRef nullable = cast_of(i32, DType::primitive(PType::I32, Nullability::Nullable));
  ASSERT_TRUE(nullable.is<Sequence>());
  EXPECT_TRUE(nullable.dtype().is_nullable());
  // A cast to the array's own type hands back the very same array.
  EXPECT_TRUE(i32.cast(i32.dtype())->ptr_eq(i32));

  const ArrayRef u16 = seq<uint16_t>(3, 4, 10, Nullability::Nullable);
  // Dropping the nullability is possible because a nullable sequence has no null rows.
  const ArrayRef i64 = cast_of(u16, DType::primitive(PType::I64, Nullability::NonNullable));
  EXPECT_TRUE(i64.is<Sequence>());
  EXPECT_FALSE(i64.dtype().is_nullable());
  // A sequence holds integers only, so a floating-point target is declined and not an error.
  EXPECT_FALSE(sequence_cast(u16, DType::primitive(PType::F64, Nullability::NonNullable))->has_value());

  // A negative step into an unsigned type: every value fits, so the cast succeeds on the values.
  const ArrayRef falling = seq<int32_t>(100, -1, 50);
  // The multiplier -1 has no uint8_t form, so the kernel declines although the rows, 100 down to
  // 51, would all fit.
  EXPECT_FALSE(sequence_cast(falling, DType::primitive(PType::U8, Nullability::NonNullable))->has_value());
  const ArrayRef cast = *falling.cast(DType::primitive(PType::U8, Nullability::NonNullable));
  const std::vector<int64_t> values = values_of(cast);
  EXPECT_EQ(values.front(), 100);
  EXPECT_EQ(values.back(), 51);
  // Values that do not fit stay an error of the general cast.
  const ArrayRef big = seq<int32_t>(250, 3, 4);
  EXPECT_FALSE(sequence_cast(big, DType::primitive(PType::U8, Nullability::NonNullable))->has_value());
  EXPECT_FALSE(execute_until_canonical(*big.cast(DType::primitive(PType::U8, Nullability::NonNullable)), ctx).ok());
}

TEST(SequenceSlice, ShorterSequence) {
  const ArrayRef s = seq<int64_t>(10, 3, 8);
  // Rows 2, 3 and 4 are kept: the new base is 10 + 3 * 2 = 16, the multiplier stays 3 and the
  // length becomes 3.
  const ArrayRef middle = *s.slice(2, 5);
  ASSERT_TRUE(middle.is<Sequence>());
  EXPECT_EQ(SequenceArray::from_array(middle)->base(), PValue(int64_t{16}));
  EXPECT_EQ(middle.len(), 3u);
  // A slice over the whole range returns the same array.
  EXPECT_TRUE(s.slice(0, 8)->ptr_eq(s));
  // SequenceArray::try_new refuses a length of zero, so an empty slice cannot be built through it.
  // Only the length and type are checked here, not the encoding.
  const ArrayRef empty = *s.slice(4, 4);
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.dtype(), s.dtype());
}

TEST(SequenceTake, ValuesAtIndices) {
  const ArrayRef s = seq<uint8_t>(10, 5, 20);
  const ArrayRef u16_indices = PrimitiveArray::from_values({uint16_t{3}, uint16_t{0}, uint16_t{19}}, Validity::non_nullable()).into_array();
  // The codes are child 0 of the dictionary and its values child 1, hence the index 1. The result
  // follows the order of the indices: 10 + 5 * 3 = 25, then 10, then 10 + 5 * 19 = 105.
  const std::optional<ArrayRef> taken = kernel_answer(*DictArray::try_new(u16_indices, s), s, 1);
  ASSERT_TRUE(taken && taken->is<Primitive>());
  EXPECT_EQ(values_of(*taken), (std::vector<int64_t>{25, 10, 105}));
  EXPECT_FALSE(taken->dtype().is_nullable());

  ExecutionCtx ctx(session());
  // An unexpected success comes back as "ok", which holds none of the searched texts, so the check
  // fails without reading an error that is not there.
  const auto take_error = [&](const ArrayRef& seq_array, const ArrayRef& indices) {
    const TarnelResult<std::optional<ArrayRef>> r = sequence_take(seq_array, indices, ctx);
    return r.ok() ? std::string("ok") : r.error().to_string();
  };
  // Index 20 is the first one past the 20 rows.
  EXPECT_NE(take_error(s, PrimitiveArray::from_values({uint16_t{20}}, Validity::non_nullable()).into_array())
                .find("index 20 out of bounds from 0 to 20"),
            std::string::npos);
  // -1 is sign-extended to 64 bits before the test and is reported in that form.
  EXPECT_NE(take_error(s, PrimitiveArray::from_values({int32_t{-1}}, Validity::non_nullable()).into_array())
                .find("index 18446744073709551615 out of bounds"),
            std::string::npos);
  // 40000 does not fit the int16_t of the values. The index is tested in 64 bits and never
  // converted to the value type, so it is reported unchanged.
  EXPECT_NE(take_error(seq<int16_t>(0, 1, 100), PrimitiveArray::from_values({uint32_t{40000}}, Validity::non_nullable()).into_array())
                .find("index 40000 out of bounds"),
            std::string::npos);

  const ArrayRef falling = seq<int16_t>(32767, -128, 256);
  const ArrayRef ends = PrimitiveArray::from_values({int64_t{0}, int64_t{255}}, Validity::non_nullable()).into_array();
  // Row 255 is 32767 - 128 * 255 = 127. The product, 32640, is subtracted in 64-bit arithmetic and
  // only the final value is narrowed to int16_t.
  EXPECT_EQ(values_of(**sequence_take(falling, ends, ctx)), (std::vector<int64_t>{32767, 127}));

  // Null positions are neither read nor tested; all-null indices give a null constant.
  const ArrayRef valid = BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array();
  // The -5 sits under the null and would be out of bounds if it were tested.
  const ArrayRef mixed = PrimitiveArray::from_values({int32_t{1}, int32_t{-5}, int32_t{2}}, Validity::from_array(valid)).into_array();
  const ArrayRef with_nulls = **sequence_take(s, mixed, ctx);
  EXPECT_TRUE(with_nulls.dtype().is_nullable());
  EXPECT_EQ(*with_nulls.scalar_at(0, ctx)->as_primitive().typed_value<uint8_t>(), 15);
  EXPECT_TRUE(with_nulls.scalar_at(1, ctx)->is_null());
  // Both numbers are out of bounds for 20 rows, but both are null, so the take succeeds.
  const ArrayRef nulls = PrimitiveArray::from_values({int32_t{99}, int32_t{-5}}, Validity::all_invalid()).into_array();
  const ArrayRef all_null = **sequence_take(s, nulls, ctx);
  EXPECT_TRUE(all_null.is<Constant>());
  EXPECT_EQ(all_null.len(), 2u);
  // Through ArrayRef::take and the executor.
  EXPECT_EQ(values_of(*s.take(u16_indices)), (std::vector<int64_t>{25, 10, 105}));
}

TEST(SequenceAggregates, MinMaxAndSortedness) {
  ExecutionCtx ctx(session());
  // Both extremes are widened to int64_t so that one pair type serves every case. The two
  // dereferences open the result and then the optional inside it.
  const auto extremes = [&](const ArrayRef& array) {
    const MinMaxResult r = **min_max(array, ctx);
    return std::make_pair(*r.min.as_primitive().pvalue()->as_i64(), *r.max.as_primitive().pvalue()->as_i64());
  };
  // The extremes are the first and last rows: 10 and 10 + 3 * 4 = 22. With a negative multiplier
  // they swap, so in the next case the minimum is the last row, 10 - 3 * 4 = -2.
  EXPECT_EQ(extremes(seq<int32_t>(10, 3, 5)), std::make_pair(int64_t{10}, int64_t{22}));
  EXPECT_EQ(extremes(seq<int64_t>(10, -3, 5)), std::make_pair(int64_t{-2}, int64_t{10}));
  // The maximum, 250 + 5 = 255, is the largest uint8_t; a step beyond the last row would overflow.
  EXPECT_EQ(extremes(seq<uint8_t>(250, 1, 6)), std::make_pair(int64_t{250}, int64_t{255}));
  EXPECT_EQ(extremes(seq<uint8_t>(9, 0, 6, Nullability::Nullable)), std::make_pair(int64_t{9}, int64_t{9}));

  // A rebuilt array has no statistics: sortedness comes from the kernel.
  const auto rebuilt = [](const ArrayRef& array) {
    // This goes around try_new, which sets the two sortedness flags, and passes on only the
    // numbers, the type and the length.
    return SequenceArray::into_array(array.data<Sequence>(), array.dtype(), array.len());
  };
  // The second argument asks for strict order. Four equal rows are sorted but not strictly, so the
  // same array gives true here and false on the next line.
  EXPECT_TRUE(*compute_is_sorted(rebuilt(seq<int64_t>(1, 0, 4)), false, ctx));
  EXPECT_FALSE(*compute_is_sorted(rebuilt(seq<int64_t>(1, 0, 4)), true, ctx));
  EXPECT_FALSE(*compute_is_sorted(rebuilt(seq<int64_t>(9, -1, 4)), false, ctx));
  EXPECT_TRUE(*compute_is_sorted(rebuilt(seq<int16_t>(7, 2, 4)), true, ctx));
  EXPECT_TRUE(*compute_is_sorted(rebuilt(seq<uint32_t>(7, 2, 4)), false, ctx));
}

}  // namespace
}  // namespace tarnel::sequence
