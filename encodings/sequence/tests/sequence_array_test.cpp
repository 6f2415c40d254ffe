// Construction with its checks, element values, statistics and the record's
// table operations.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/utils/debug.hpp>
#include <tarnel/utils/hasher.hpp>

#include "sequence_test_env.hpp"

namespace tarnel::sequence {
namespace {

using namespace sequence_testing;

TEST(SequenceArray, ConstructionChecks) {
  // For each failing case, all the listed fragments must occur in the one error message. The cases
  // sit in pairs on both sides of a limit: 256 rows of U8 from 0 in steps of 1 end at 255 and
  // pass, 257 do not; 250 + 10 * 1 = 260 overflows although the length is fine.
  const struct {
    PValue base;
    PValue multiplier;
    PType ptype;
    uint64_t len;
    std::vector<std::string> expected;  // fragments of the error text; empty: success
  } cases[] = {
      {PValue(uint8_t{0}), PValue(uint8_t{1}), PType::U8, 256, {}},
      {PValue(uint8_t{0}), PValue(uint8_t{1}), PType::U8, 257,
       {"final value not expressible, base = U8(0), multiplier = U8(1), len = 257 ", "cannot convert length 257 into u8"}},
      {PValue(int8_t{0}), PValue(int8_t{1}), PType::I8, 128, {}},
      {PValue(int8_t{0}), PValue(int8_t{1}), PType::I8, 129, {"cannot convert length 129 into i8"}},
      {PValue(uint8_t{250}), PValue(uint8_t{10}), PType::U8, 2,
       {"final value not expressible, base = U8(250), multiplier = U8(10), len = 2 ", "last value computation overflows"}},
      {PValue(int64_t{0}), PValue(int64_t{-1}), PType::I64, 10, {}},
      {PValue(int64_t{5}), PValue(int64_t{3}), PType::I32, 4, {}},
      {PValue(uint64_t{300}), PValue(uint64_t{1}), PType::U8, 1, {"final value not expressible"}},
      // The length is checked before the base is converted.
      {PValue(uint64_t{300}), PValue(uint64_t{1}), PType::U8, 300,
       {"final value not expressible, base = U64(300), multiplier = U64(1), len = 300 ", "cannot convert length 300 into u8"}},
      {PValue(int64_t{0}), PValue(int64_t{1}), PType::F64, 3, {"only integer ptype are supported in SequenceArray currently"}},
      {PValue(int64_t{0}), PValue(int64_t{1}), PType::I64, 0, {"SequenceArray length must be greater than zero"}},
      {PValue(std::numeric_limits<int64_t>::max() - 1), PValue(int64_t{1}), PType::I64, 2, {}},
      {PValue(std::numeric_limits<int64_t>::max() - 1), PValue(int64_t{1}), PType::I64, 3, {"overflows"}},
  };
  for (const auto& c : cases) {
    // The base and multiplier may arrive in another integer type than the requested one; 5 and 3
    // as I64 are accepted for I32.
    const TarnelResult<ArrayRef> made = SequenceArray::try_new(c.base, c.multiplier, c.ptype, Nullability::NonNullable, c.len);
    SCOPED_TRACE(error_text(made));
    // Success is expected exactly when no fragment is listed, so a case that wrongly succeeds
    // fails here and again at its fragments.
    EXPECT_EQ(made.ok(), c.expected.empty());
    for (const std::string& part : c.expected) EXPECT_TRUE(has(error_text(made), part)) << part;
  }
}

TEST(SequenceArray, NormalizesToTheTypeAndComputesRows) {
  const ArrayRef a = *SequenceArray::try_new(PValue(int64_t{5}), PValue(int64_t{3}), PType::I32, Nullability::NonNullable, 4);
  const SequenceArray view = *SequenceArray::from_array(a);
  // Both numbers were given as int64_t; the array stores them in its own type, which the kernels
  // rely on when they dispatch on the base's type.
  EXPECT_EQ(view.base().ptype(), PType::I32);
  EXPECT_EQ(view.multiplier().ptype(), PType::I32);
  // Row 3 is 5 + 3 * 3 = 14, the same value that scalar_at must return below.
  EXPECT_EQ(values_of(a), (std::vector<int64_t>{5, 8, 11, 14}));
  // A negative multiplier counts down and may cross zero: 100 - 30 * 4 = -20.
  EXPECT_EQ(values_of(seq<int16_t>(100, -30, 5)), (std::vector<int64_t>{100, 70, 40, 10, -20}));
  // The last row is exactly the largest int64_t, so the limit itself is still allowed.
  EXPECT_EQ(values_of(seq<int64_t>(INT64_MAX - 2, 1, 3)), (std::vector<int64_t>{INT64_MAX - 2, INT64_MAX - 1, INT64_MAX}));
  EXPECT_EQ(values_of(seq<uint8_t>(7, 0, 1)), (std::vector<int64_t>{7}));
  ExecutionCtx ctx(session());
  EXPECT_EQ(*a.scalar_at(3, ctx)->as_primitive().typed_value<int32_t>(), 14);
}

// The sign of the multiplier decides both flags: positive is sorted and strict, zero is sorted
// only, negative is neither. The length plays no part, so a single row with multiplier 0 is still
// not marked strict.
TEST(SequenceArray, InitialStatisticsFollowTheMultiplier) {
  const struct {
    ArrayRef array;
    bool sorted;
    bool strict;
  } cases[] = {
      {seq<int64_t>(0, 1, 5), true, true},
      {seq<int64_t>(0, -1, 10), false, false},
      {seq<int64_t>(4, 0, 3), true, false},
      {seq<int64_t>(4, 0, 1), true, false},
      {seq<uint32_t>(4, 0, 2), true, false},
      {seq<uint32_t>(4, 2, 2), true, true},
  };
  for (const auto& c : cases) {
    const StatsSet stats = c.array.statistics().to_owned();
    // Exactly these two statistics are present from construction; setting another one there would
    // change this count.
    EXPECT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats.get(Stat::IsSorted)->value.as_bool().value(), c.sorted);
    EXPECT_EQ(stats.get(Stat::IsStrictSorted)->value.as_bool().value(), c.strict);
  }
}

TEST(SequenceArray, TableOperations) {
  const ArrayRef plain = seq<uint32_t>(10, 3, 4);
  const ArrayRef nullable = seq<uint32_t>(10, 3, 4, Nullability::Nullable);
  // The two arrays differ only in the nullability of their type, and that alone picks the kind of
  // validity.
  EXPECT_EQ(plain.validity()->kind(), Validity::Kind::NonNullable);
  EXPECT_EQ(nullable.validity()->kind(), Validity::Kind::AllValid);
  // The encoding is just two numbers, so it has neither children nor buffers, and asking for a
  // child gives an empty optional rather than an error.
  EXPECT_EQ(plain.nchildren(), 0u);
  EXPECT_TRUE(plain.children().empty());
  EXPECT_FALSE(plain.nth_child(0).has_value());
  EXPECT_EQ(plain.vtable().nbuffers(plain), 0u);
  EXPECT_TRUE(plain.vtable().buffer_names(plain).empty());

  std::string metadata;
  plain.vtable().fmt_metadata(plain, metadata);
  // Each number is printed with its type as a suffix.
  EXPECT_EQ(metadata, "base: 10u32, multiplier: 3u32");
  EXPECT_TRUE(has(to_debug_string(seq<int64_t>(0, 1, 3)),
                  "ArrayData { encoding: Id(\"tarnel.sequence\"), inner: SequenceData { base: I64(0), multiplier: I64(1) } }"));

  // Equality and hashing see the two numbers only, integers by value in any width.
  EXPECT_TRUE(seq<int64_t>(5, 2, 3).array_eq(seq<int64_t>(5, 2, 3), EqPrecision::Value));
  EXPECT_FALSE(seq<int64_t>(5, 2, 3).array_eq(seq<int64_t>(5, 3, 3), EqPrecision::Value));
  // The primitive array holds the same values, 5, 7 and 9, yet is not equal: array_eq does not
  // look through the encoding.
  const ArrayRef primitive = PrimitiveArray::from_values({int64_t{5}, int64_t{7}, int64_t{9}}, Validity::non_nullable()).into_array();
  EXPECT_FALSE(seq<int64_t>(5, 2, 3).array_eq(primitive, EqPrecision::Value));
  Hasher narrow;
  Hasher wide;
  const ArrayRef u8 = seq<uint8_t>(5, 1, 2);
  const ArrayRef u64 = seq<uint64_t>(5, 1, 2);
  // The same base and multiplier in 8 and in 64 bits must feed the hasher identically, so the
  // stored width must stay out of the hash.
  u8.vtable().array_hash(u8, narrow, EqPrecision::Value);
  u64.vtable().array_hash(u64, wide, EqPrecision::Value);
  EXPECT_EQ(narrow.finish(), wide.finish());

  // One buffer is too many for an encoding that has none. The empty list is accepted and gives
  // back an equal array.
  const TarnelResult<ArrayRef> with_one = plain.vtable().with_buffers(plain, {BufferHandle()});
  ASSERT_FALSE(with_one.ok());
  EXPECT_TRUE(has(with_one.error().to_string(), "Array tarnel.sequence expects 0 buffers, got 1"));
  const TarnelResult<ArrayRef> with_none = plain.vtable().with_buffers(plain, {});
  ASSERT_TRUE(with_none.ok());
  EXPECT_TRUE(with_none->array_eq(plain, EqPrecision::Value));
}

TEST(SequenceArray, ExecutionCarriesStatisticsOntoTheValues) {
  const ArrayRef array = seq<int64_t>(10, 3, 4);
  ExecutionCtx ctx(session());
  const ArrayRef done = *execute_until_canonical(array, ctx);
  EXPECT_TRUE(done.is<Primitive>());
  EXPECT_EQ(values_of(done), (std::vector<int64_t>{10, 13, 16, 19}));
  // Only the presence of the statistic is checked: decoding must not drop what the sequence
  // already knew.
  EXPECT_TRUE(done.statistics().get(Stat::IsStrictSorted).has_value());
}

TEST(SequenceArray, AppendsItsValuesToABuilder) {
  ExecutionCtx ctx(session());
  const ArrayRef head = seq<int64_t>(1, 1, 2);
  // The capacity of 6 is the 2 rows of the first sequence plus the 4 of the second. Both have the
  // builder's type.
  const std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(head.dtype(), 6);
  ASSERT_TRUE(head.append_to_builder(*builder, ctx).ok());
  ASSERT_TRUE(seq<int64_t>(10, 3, 4).append_to_builder(*builder, ctx).ok());
  // The second append continues after the first one's rows, while its own values start again from
  // its base, 10.
  EXPECT_EQ(values_of(builder->finish()), (std::vector<int64_t>{1, 2, 10, 13, 16, 19}));
}

}  // namespace
}  // namespace tarnel::sequence

namespace tarnel::sequence {
namespace {

using namespace sequence_testing;

// A node from a file may claim 2^40 rows (a constant sequence fits any
// length), or more rows than bytes can count: materialising it is an error
// about the memory, never a stop.
TEST(SequenceArray, HugeLengthIsAnErrorNotAStop) {
  // At 8 bytes a value, 2^40 rows need 2^43 bytes. The 2^62 rows of the third array would need
  // 2^65 bytes, a size that does not fit 64 bits.
  constexpr uint64_t kRows = uint64_t{1} << 40;
  for (const ArrayRef& array : {seq<int64_t>(5, 0, kRows), seq<uint64_t>(0, 0, kRows, Nullability::Nullable),
                                seq<uint64_t>(0, 1, uint64_t{1} << 62)}) {
    ExecutionCtx ctx(session());
    // The result is kept undereferenced, because the failure itself is what the test inspects.
    const TarnelResult<ArrayRef> decoded = execute_until_canonical(array, ctx);
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().to_string().find("memory allocation of"), std::string::npos) << decoded.error().to_string();
  }
}

}  // namespace
}  // namespace tarnel::sequence
