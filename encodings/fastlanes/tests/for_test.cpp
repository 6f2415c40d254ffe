// Frame of reference: compression, the metadata bytes and rebuild checks,
// fused and general decoding, and the operations answered on the encoded
// child.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/mask/mask.hpp>

#include "fastlanes_test_env.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

// Checks frame-of-reference arrays against the plain values they stand for, from compression to
// the operations answered without decoding. An array comes either from for_compress, through
// for_of, or from FoRArray::try_new over a hand-built child when a test needs its own reference or
// bit width. A row is the child's distance plus the reference, wrapping in the element type, so
// the expected rows here can be worked out by hand. Many tests compare both rows_of and
// decoded_rows with the same expected rows, so that the two ways of reading an array cannot drift
// apart.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// Dereferences the result at once, so it suits only input that has a minimum; the error cases call
// for_compress themselves.
ArrayRef for_of(const PrimitiveArray& values) {
  ExecutionCtx ctx(session());
  return *for_compress(values, ctx);
}

// A distance is the value minus the minimum in the element's own type, which stays signed for
// signed input. For i8, 127 - (-128) is 255, which the child holds as -1; adding it back to -128
// wraps round to 127.
TEST(FoRCompress, ReferenceIsTheMinimumAndDistancesWrap) {
  const struct {
    const char* name;
    PrimitiveArray input;
    int64_t reference;
    Rows encoded;
  } cases[] = {
      {"u8", prim<uint8_t>({10, 12, 255}), 10, {0, 2, 245}},
      {"i8 across the whole range", prim<int8_t>({-128, 127}), -128, {0, -1}},
      {"nullable i32", nullable<int32_t>({5, std::nullopt, 7}, 99), 5, {0, std::nullopt, 2}},
      {"constant u64", prim<uint64_t>({42, 42, 42}), 42, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = for_of(c.input);
    const FoRArray view = *FoRArray::from_array(array);
    // Widening to int64_t lets one table hold the references of several element types.
    EXPECT_EQ(*view.reference().as_primitive().pvalue()->cast<int64_t>(), c.reference);
    EXPECT_EQ(rows_of(view.encoded()), c.encoded);
    EXPECT_EQ(array.dtype(), c.input.array().dtype());
    EXPECT_EQ(rows_of(array), rows_of(c.input.array()));
    EXPECT_EQ(decoded_rows(array), rows_of(c.input.array()));
  }
  // Null rows hold 0 in the encoded child, whatever lay beneath them.
  const ArrayRef encoded = FoRArray::from_array(for_of(nullable<int32_t>({5, std::nullopt}, 1000)))->encoded();
  // The raw slot is read because rows_of shows a null whatever lies beneath it. Without the
  // zeroing this slot would hold something derived from the filler 1000, and such a distance would
  // widen a later bit-packing for a row nobody reads.
  EXPECT_EQ(PrimitiveArray::from_array(encoded)->as_slice<int32_t>()[1], 0);
}

// A minimum the statistics already hold is taken as it stands, not computed again.
TEST(FoRCompress, TakesTheMinimumTheStatisticsHold) {
  const PrimitiveArray input = prim<uint32_t>({10, 12});
  // The planted minimum 4 is deliberately below the true one, 10. Recomputing would give reference
  // 10 and distances 0 and 2; using the held value gives reference 4 and distances 6 and 8, so the
  // two outcomes cannot be confused.
  input.array().statistics().set(Stat::Min, StatValue::exact(Scalar::primitive(uint32_t{4}, Nullability::NonNullable)));
  const FoRArray view = *FoRArray::from_array(for_of(input));
  EXPECT_EQ(*view.reference().as_primitive().pvalue()->cast<int64_t>(), 4);
  EXPECT_EQ(rows_of(view.encoded()), (Rows{6, 8}));
}

// Neither an empty column nor one of nulls alone has a smallest value, so there is no reference to
// choose and compression reports an error instead of inventing one.
TEST(FoRCompress, NoMinimumIsAnError) {
  ExecutionCtx ctx(session());
  EXPECT_TRUE(has(error_text(for_compress(prim<uint32_t>({}), ctx)), "Min stat not found"));
  EXPECT_TRUE(has(error_text(for_compress(nullable<uint32_t>({std::nullopt}), ctx)), "Min stat not found"));
}

// The table breaks one rule at a time: the reference must be present, be an integer, and have the
// child's element type. The results are computed while the table is built, so the loop only looks
// at their messages.
TEST(FoRArray, ConstructionChecks) {
  const ArrayRef u32 = prim<uint32_t>({1, 2}).into_array();
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"null reference", FoRArray::try_new(u32, Scalar::null(DType::primitive(PType::U32, Nullability::Nullable))),
       "Reference value cannot be null"},
      {"float reference", FoRArray::try_new(prim<float>({1.0F}).into_array(), Scalar::primitive(1.0F, Nullability::NonNullable)),
       "FoR requires an integer reference dtype"},
      {"reference of another type", FoRArray::try_new(u32, Scalar::primitive(uint16_t{1}, Nullability::NonNullable)),
       "FoR encoded dtype mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(has(error_text(c.result), c.expected)) << error_text(c.result);
  }
  // The reference takes the child's nullability.
  const ArrayRef nullable_child = prim<uint32_t>({1}, Nullability::Nullable).into_array();
  // The reference is non-nullable and the child nullable, yet this is accepted: the type check is
  // about the element type, and nullability follows the child. The row is 1 + 3 = 4.
  const ArrayRef ok = *FoRArray::try_new(nullable_child, Scalar::primitive(uint32_t{3}, Nullability::NonNullable));
  EXPECT_TRUE(ok.dtype().is_nullable());
  EXPECT_EQ(rows_of(ok), (Rows{4}));
}

// Sums past the type's range wrap instead of failing: in u8, 250 + 10 = 260 becomes 4. Reading a
// single row and decoding the column must wrap alike.
TEST(FoRArray, SingleValuesWrapInTheType) {
  const ArrayRef u8 = *FoRArray::try_new(prim<uint8_t>({3, 10}).into_array(),
                                         Scalar::primitive(uint8_t{250}, Nullability::NonNullable));
  EXPECT_EQ(rows_of(u8), (Rows{253, 4}));
  EXPECT_EQ(decoded_rows(u8), (Rows{253, 4}));
  // The i8 distance -1 stands for 255, so -128 + 255 gives 127; computed as -128 - 1 it is -129,
  // which wraps to the same 127.
  const ArrayRef i8 = *FoRArray::try_new(prim<int8_t>({-1}).into_array(),
                                         Scalar::primitive(int8_t{-128}, Nullability::NonNullable));
  EXPECT_EQ(rows_of(i8), (Rows{127}));
  EXPECT_EQ(decoded_rows(i8), (Rows{127}));
}

// These bytes are the stored form, so a change here makes existing data unreadable. Unsigned
// references follow the tag 0x20 as plain varints, and 0 is still written out. Signed ones follow
// 0x18 in zigzag form: -3 becomes 5, and -128 becomes 255, which needs the two varint bytes 0xFF
// 0x01.
TEST(FoRPlugin, MetadataIsTheReferenceAsAScalarValue) {
  const auto bytes = [](const ArrayRef& encoded, Scalar reference) {
    return *array_plugin<FoRPlugin>().serialize_metadata(*FoRArray::try_new(encoded, reference));
  };
  EXPECT_EQ(bytes(prim<uint32_t>({0}).into_array(), Scalar::primitive(uint32_t{5}, Nullability::NonNullable)),
            hex({0x20, 0x05}));
  EXPECT_EQ(bytes(prim<uint8_t>({0}).into_array(), Scalar::primitive(uint8_t{0}, Nullability::NonNullable)),
            hex({0x20, 0x00}));
  EXPECT_EQ(bytes(prim<int8_t>({0}).into_array(), Scalar::primitive(int8_t{-128}, Nullability::NonNullable)),
            hex({0x18, 0xFF, 0x01}));
  EXPECT_EQ(bytes(prim<int64_t>({0}).into_array(), Scalar::primitive(int64_t{-3}, Nullability::NonNullable)),
            hex({0x18, 0x05}));
}

TEST(FoRPlugin, RebuildChecks) {
  const ArrayPluginRef plugin = array_plugin<FoRPlugin>();
  const DType u32 = DType::primitive(PType::U32, Nullability::NonNullable);
  // The row count is fixed at 2, matching the two-row children, so a failure comes from the
  // argument a case changes and not from a length mismatch.
  const auto rebuild = [&](const DType& dtype, std::vector<uint8_t> metadata, std::vector<BufferHandle> buffers,
                           std::vector<ArrayRef> children) {
    return plugin.deserialize(dtype, 2, metadata, buffers, ArrayChildrenVec(std::move(children)), session());
  };
  const ArrayRef child = prim<uint32_t>({1, 2}).into_array();
  // A well-formed node goes through first. It shows that the helper's inputs are acceptable, so
  // the failures below belong to their own defects; with reference 5 the rows are 1 + 5 and 2 + 5.
  const TarnelResult<ArrayRef> ok = rebuild(u32, hex({0x20, 0x05}), {}, {child});
  ASSERT_TRUE(ok.ok()) << error_text(ok);
  EXPECT_EQ(rows_of(*ok), (Rows{6, 7}));
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"a buffer", rebuild(u32, hex({0x20, 0x05}), {BufferHandle()}, {child}), "FoRArray expects 0 buffers, got 1"},
      {"two children", rebuild(u32, hex({0x20, 0x05}), {}, {child, child}), "Expected 1 child for FoR encoding, found 2"},
      {"no child", rebuild(u32, hex({0x20, 0x05}), {}, {}), "Expected 1 child for FoR encoding, found 0"},
      {"null reference", rebuild(u32, hex({0x08, 0x00}), {}, {child}), ""},
      {"float node", rebuild(DType::primitive(PType::F32, Nullability::NonNullable), hex({0x2D, 0, 0, 0x80, 0x3F}), {},
                             {prim<float>({1.0F, 2.0F}).into_array()}),
       "FoR requires an integer"},
      {"garbage", rebuild(u32, hex({0x20}), {}, {child}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.result.ok());
    EXPECT_TRUE(has(error_text(c.result), c.expected)) << error_text(c.result);
  }
}

// FoR over bit-packing, at block edges and with patches: the fused decoding
// equals the values, for signed and unsigned types.
template <class T>
void check_fused(std::mt19937_64& rng) {
  ExecutionCtx ctx(session());
  // A block holds 1024 rows. These offsets start a window at a block's first row, just inside it
  // and at its last row, and the lengths end it before, on and after later block edges, the empty
  // window included.
  for (uint64_t offset : {0, 1, 1023}) {
    for (uint64_t len : {0, 1, 1024, 1025, 3000}) {
      SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits, offset " << offset << " len " << len);
      // Three rows beyond the window keep the column non-empty when offset and length are both 0,
      // and give the slice something to leave out.
      std::vector<std::optional<T>> values(offset + len + 3);
      for (auto& v : values) {
        // Ordinary values run from 100 to 119, so their distances of 0 to 19 fit the 5 bits used
        // below.
        v = static_cast<T>(static_cast<T>(100) + static_cast<T>(rng() % 20));
        // The type's maximum lies far beyond 5 bits from the reference (155 for uint8_t, where 5
        // bits end at 31), so these rows have to travel as patches.
        if (rng() % 40 == 0) v = std::numeric_limits<T>::max();
        if (rng() % 9 == 0) v = std::nullopt;
      }
      // Pins the reference to 100. It also guarantees a minimum: in a three-row column the random
      // nulls could otherwise take all rows, and for_of would have no reference to use.
      values[0] = static_cast<T>(100);
      const PrimitiveArray input = nullable<T>(values);
      const FoRArray encoded = *FoRArray::from_array(for_of(input));
      const PrimitiveArray distances = *PrimitiveArray::from_array(encoded.encoded());
      const ArrayRef packed = *bitpack_encode(distances, 5, std::nullopt, ctx);
      const ArrayRef over_packed = *FoRArray::try_new(packed, encoded.reference());
      // Slices the frame itself, whereas the second half of the loop slices the packed child first
      // and puts a new frame over it. Both must give the same rows.
      const ArrayRef window = *over_packed.slice(offset, offset + len);
      const Rows all = rows_of(input.array());
      // Cut from the plain input, so an error shared by the packing and the decoding cannot hide.
      const Rows expected(all.begin() + static_cast<ptrdiff_t>(offset), all.begin() + static_cast<ptrdiff_t>(offset + len));
      EXPECT_EQ(decoded_rows(window), expected);
      EXPECT_EQ(rows_of(window), expected);
      // Straight over a bit-packed slice: the fused path with an offset and sliced patches.
      const ArrayRef packed_window = *bitpacked_slice(*BitPackedArray::from_array(packed), offset, offset + len, ctx);
      const ArrayRef fused = *FoRArray::try_new(packed_window, encoded.reference());
      EXPECT_EQ(decoded_rows(fused), expected);
    }
  }
}

// One generator with a fixed seed serves the types in turn. Reordering or adding a call changes
// the data of those after it.
TEST(FoRDecompress, FusedOverBitPackedAtBlockEdges) {
  std::mt19937_64 rng(41);
  check_fused<uint8_t>(rng);
  check_fused<uint16_t>(rng);
  check_fused<uint32_t>(rng);
  check_fused<uint64_t>(rng);
  check_fused<int32_t>(rng);
  check_fused<int64_t>(rng);
}

// Past a few MiB the fused decode writes its blocks around the caches: the
// rows come out the same, blocks on cache lines or not.
TEST(FoRDecompress, ColumnsLargerThanTheCachesDecodeAlike) {
  ExecutionCtx ctx(session());
  // At 8 bytes a row this is a little over 8 MiB. The extra 1500 rows are one full block and 476
  // rows, so the column also ends in a partial block.
  constexpr uint64_t kRows = (uint64_t{1} << 20) + 1500;
  std::mt19937_64 rng(43);
  std::vector<uint64_t> values(kRows);
  // The values span less than 1000, so a distance is at most 999 and fits the 10 bits used below
  // without patches.
  for (uint64_t& v : values) v = 5000000 + rng() % 1000;
  const FoRArray encoded = *FoRArray::from_array(for_of(PrimitiveArray::from_values(
      std::span<const uint64_t>(values), Validity::non_nullable())));
  const ArrayRef packed = *bitpack_encode(*PrimitiveArray::from_array(encoded.encoded()), 10, std::nullopt, ctx);
  // Starting at row 1 leaves 1023 rows from the first block, so the next block is written from
  // output row 1023 and not 1024. That shifts the later blocks by one 8-byte value against the
  // case that starts at 0.
  for (const uint64_t start : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "first row " << start);
    const ArrayRef window = *bitpacked_slice(*BitPackedArray::from_array(packed), start, kRows, ctx);
    const PrimitiveArray decoded =
        *for_decompress(*FoRArray::from_array(*FoRArray::try_new(window, encoded.reference())), ctx);
    const std::span<const uint64_t> got = decoded.as_slice<uint64_t>();
    ASSERT_EQ(got.size(), kRows - start);
    // ASSERT_EQ ends the test at the first wrong row; a broken decode would otherwise print up to
    // a million failures.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], values[start + i]) << "row " << i;
  }
}

// Adding 0 changes nothing, so the decoded rows must be the distances themselves.
TEST(FoRDecompress, ZeroReferenceReturnsTheChildsValues) {
  const ArrayRef array = *FoRArray::try_new(prim<uint16_t>({1, 2}).into_array(),
                                            Scalar::primitive(uint16_t{0}, Nullability::NonNullable));
  EXPECT_EQ(decoded_rows(array), (Rows{1, 2}));
}

// The constant is repeated to the length of lhs, so the comparison pairs up rows.
ArrayRef compare(const ArrayRef& lhs, Scalar constant, Operator op) {
  ArrayRef rhs = ConstantArray::make(std::move(constant), lhs.len());
  return *binary_array(lhs, std::move(rhs), op);
}

// Subtracting the reference from both sides keeps equality even when it wraps, so 12 can be looked
// for as 2 among the distances 0, 2 and 245. Order does not survive the wrap: 5 becomes 251, above
// all three distances, although 5 is below all three values. That is why Gt has a case of its own.
TEST(FoRCompute, EqualityShiftsTheConstantByTheReference) {
  const ArrayRef array = for_of(prim<uint8_t>({10, 12, 255}));
  const struct {
    uint8_t constant;
    Operator op;
    Rows expected;
  } cases[] = {
      {12, Operator::Eq, {0, 1, 0}},
      {12, Operator::NotEq, {1, 0, 1}},
      {5, Operator::Eq, {0, 0, 0}},  // below the minimum: 251 after the shift
      {255, Operator::Eq, {0, 0, 1}},
      {11, Operator::Gt, {0, 1, 1}},  // ordering is left to the decoded values
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded_rows(compare(array, Scalar::primitive(c.constant, Nullability::NonNullable), c.op)), c.expected)
        << int{c.constant};
  }
}

// Choosing rows means choosing distances, while the one reference serves whichever rows remain.
// Filter and slice must therefore still be a frame after optimizing. Take is checked by its rows
// alone, including a null index, which gives a null row from a column that has none.
TEST(FoRCompute, FilterSliceTakeKeepTheReference) {
  const ArrayRef array = for_of(prim<uint8_t>({10, 12, 255}));
  const ArrayRef filtered = *(*array.filter(Mask::from_bit_buffer(
                                    BoolArray::from_array(bools({true, false, true}))->bit_buffer())))
                                 .optimized(&session());
  EXPECT_TRUE(filtered.is<FoR>());
  EXPECT_EQ(rows_of(filtered), (Rows{10, 255}));
  const ArrayRef sliced = *(*array.slice(1, 3)).optimized(&session());
  EXPECT_TRUE(sliced.is<FoR>());
  EXPECT_EQ(rows_of(sliced), (Rows{12, 255}));
  EXPECT_EQ(decoded_rows(*array.take(prim<uint32_t>({2, 0}).into_array())), (Rows{255, 10}));
  EXPECT_EQ(decoded_rows(*array.take(nullable<uint32_t>({2, std::nullopt}).into_array())), (Rows{255, std::nullopt}));
}

// A frame over bit-packed distances, as the compressor leaves it: the width
// bounds the distances without reading them.
template <class T>
ArrayRef packed_for(T reference, std::vector<T> distances, uint8_t width) {
  // The width must hold the distances as bit patterns: 100 needs 7 bits, and the i8 distance -56
  // is the pattern 200 and needs 8.
  return *FoRArray::try_new(*bitpack_encode_unchecked(prim<T>(std::move(distances)), width),
                            Scalar::primitive(reference, Nullability::NonNullable));
}

// A frame can carry a cast only if the largest row its width allows also fits the target. For
// reference 1000 with 4 bits that is 1000 + 15 = 1015, within u16, so the frame stays. Where no
// such bound can be shown, the cast must still give correct rows, only by decoding.
TEST(FoRCompute, CastsWhereTheDistancesCastExactly) {
  const auto to = [](PType ptype) { return DType::primitive(ptype, Nullability::NonNullable); };
  const struct {
    const char* name;
    ArrayRef array;
    PType target;
    bool stays_for;
    Rows expected;
  } cases[] = {
      {"unsigned widening", packed_for<uint8_t>(10, {0, 2, 100}, 7), PType::U16, true, {10, 12, 110}},
      {"narrowing whose values fit", packed_for<uint32_t>(1000, {0, 10}, 4), PType::U16, true, {1000, 1010}},
      // Distances past the signed maximum read negative: decoding decides.
      {"signed values spanning more than the signed maximum", packed_for<int8_t>(-100, {0, -56}, 8), PType::I16,
       false, {-100, 100}},
      // Neither the distances nor the reference show the bound: decoding decides.
      {"distances read from a plain child", for_of(prim<uint8_t>({10, 12, 255})), PType::U16, false, {10, 12, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> cast = (*c.array.cast(to(c.target))).optimized(&session());
    ASSERT_TRUE(cast.ok()) << error_text(cast);
    // Checks where the work is done, separately from the rows: correct values alone would not
    // reveal a cast that decodes needlessly, or one that keeps the frame without a bound.
    EXPECT_EQ(cast->is<FoR>(), c.stays_for);
    EXPECT_EQ(decoded_rows(*cast), c.expected);
  }
  // A frame needs an integer reference, so a float result cannot be one.
  EXPECT_FALSE((*packed_for<uint8_t>(10, {0, 2}, 2).cast(to(PType::F32))).optimized(&session())->is<FoR>());
  // A reference the target cannot hold leaves the cast to the rows: those
  // that fit cast (an i16 frame at -200 sliced to -50 and -10, a u16 frame at
  // 300 sliced to its null rows), those that do not fail when executed.
  const struct {
    const char* name;
    ArrayRef array;
    PType target;
    Nullability nullability;
    Rows expected;
  } below_the_reference[] = {
      {"signed rows above a reference below the target", *packed_for<int16_t>(-200, {0, 150, 190}, 8).slice(1, 3),
       PType::I8, Nullability::NonNullable, {-50, -10}},
      {"null rows over a reference above the target",
       *(*FoRArray::try_new(*bitpack_encode_unchecked(nullable<uint16_t>({0, std::nullopt, std::nullopt}), 2),
                            Scalar::primitive(uint16_t{300}, Nullability::NonNullable)))
            .slice(1, 3),
       PType::U8, Nullability::Nullable, {std::nullopt, std::nullopt}},
  };
  // What counts is the rows that remain after slicing: -200 does not fit i8, but -50 and -10 do,
  // and null rows have no value to check. A cast that rejected the reference outright would fail
  // both cases.
  for (const auto& c : below_the_reference) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> cast = c.array.cast(DType::primitive(c.target, c.nullability));
    ASSERT_TRUE(cast.ok()) << error_text(cast);
    EXPECT_EQ(decoded_rows(*cast), c.expected);
  }
  const TarnelResult<ArrayRef> reference = (*packed_for<uint32_t>(1000, {0, 10}, 4).cast(to(PType::U8))).optimized(&session());
  ASSERT_TRUE(reference.ok()) << error_text(reference);
  // The reference 1000 is beyond u8, so the frame must give way without an error at this stage;
  // the error belongs to execution, where the rows 1000 and 1010 are found not to fit.
  EXPECT_FALSE(reference->is<FoR>());
  {
    ExecutionCtx ctx(session());
    EXPECT_FALSE(to_primitive(*reference, ctx).ok());
  }
  // Reference 200 fits u8, but 200 + 100 does not: an error, never the wrapped 44.
  const TarnelResult<ArrayRef> wrapped = (*packed_for<uint16_t>(200, {0, 100}, 7).cast(to(PType::U8))).optimized(&session());
  ASSERT_TRUE(wrapped.ok()) << error_text(wrapped);
  // The bound comes from the width and not from the stored distances: 7 bits allow 127, and 200 +
  // 127 = 327 is past 255.
  EXPECT_FALSE(wrapped->is<FoR>());
  ExecutionCtx ctx(session());
  EXPECT_FALSE(to_primitive(*wrapped, ctx).ok());
}

}  // namespace
}  // namespace tarnel::fastlanes
