// The mapping on every i8 and i16 value and at the i64 extremes, construction
// and rebuild checks, single values, the parent rules, take, comparisons on
// bit-packed images, the round trip through the serializer with corrupted
// messages, and the registration.
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/array/validity/validity.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/testing/serialization_checks.hpp>
#include <tarnel/testing/registered_kernels.hpp>
#include <tarnel/fastlanes/bitpacked.hpp>
#include <tarnel/utils/debug.hpp>

#include "zigzag_test_env.hpp"

namespace tarnel::zigzag {
namespace {

using namespace testing;

constexpr Nullability kNN = Nullability::NonNullable;
constexpr Nullability kN = Nullability::Nullable;

// Goes through the whole range of S and checks the stored images against the formula, that no
// image is left out, and that decoding gives the input back. Only narrow types are practical, as
// the table of seen images has 2 to the power of S's bits entries.
template <class S>
void every_value_round_trips() {
  using U = std::make_unsigned_t<S>;
  std::vector<std::optional<S>> all;
  // The counter is wider than S because an S counter could not pass the maximum to end the loop.
  for (int64_t v = std::numeric_limits<S>::min(); v <= std::numeric_limits<S>::max(); ++v) {
    all.push_back(static_cast<S>(v));
  }
  const ArrayRef array = encoded<S>(all);
  const PrimitiveArray child = *PrimitiveArray::from_array(ZigZagArray::from_array(array)->encoded());
  const std::span<const U> images = child.as_slice<U>();
  // One flag for each possible image: 256 for i8 and 65536 for i16.
  std::vector<bool> seen(size_t{1} << (8 * sizeof(S)));
  for (size_t i = 0; i < all.size(); ++i) {
    const S x = *all[i];
    // 2x for x >= 0, -2x - 1 below: every image once.
    const auto expected = static_cast<U>(x >= 0 ? 2 * int64_t{x} : -2 * int64_t{x} - 1);
    ASSERT_EQ(images[i], expected) << int64_t{x};
    seen[images[i]] = true;
  }
  // There are as many inputs as images, so every flag being set means that no two values share an
  // image.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(seen.size()));
  Values expected;
  for (const auto& v : all) expected.push_back(*v);
  EXPECT_EQ(rows_of(array), expected);
}

TEST(ZigZagMapping, EveryI8AndI16ValueRoundTrips) {
  every_value_round_trips<int8_t>();
  every_value_round_trips<int16_t>();
}

TEST(ZigZagMapping, WidestValuesAndNulls) {
  const ArrayRef array = encoded<int64_t>({INT64_MIN, INT64_MAX, -1, std::nullopt});
  const PrimitiveArray child = *PrimitiveArray::from_array(ZigZagArray::from_array(array)->encoded());
  // INT64_MIN maps to -2x - 1 = 2^64 - 1, the largest image, and INT64_MAX to 2x = 2^64 - 2.
  // Together they use the top of the unsigned range with nothing left over.
  EXPECT_EQ(child.as_slice<uint64_t>()[0], UINT64_MAX);
  EXPECT_EQ(child.as_slice<uint64_t>()[1], UINT64_MAX - 1);
  EXPECT_EQ(rows_of(array), (Values{INT64_MIN, INT64_MAX, -1, std::nullopt}));
  EXPECT_EQ(array.dtype(), DType::primitive(PType::I64, kN));
  // Nullability is the same on both sides of the encoding; only the sign of the type differs.
  EXPECT_EQ(child.array().dtype(), DType::primitive(PType::U64, kN));
  // The input's values are not changed by encoding.
  const PrimitiveArray input = prim<int32_t>({-5, 5});
  (void)zigzag_encode(input);
  // zigzag_encode writes to a new buffer, so the caller's array must still hold -5 and not its
  // image 9.
  EXPECT_EQ(input.as_slice<int32_t>()[0], -5);
  // Decoding a child another holder shares leaves the holder's bytes alone.
  const PrimitiveArray shared = prim<uint8_t>({1, 2});
  // Passing a copy of the handle leaves two holders of the buffer, which should send zigzag_decode
  // down its copying branch. Image 1 decodes to -1 and image 2 to 1.
  EXPECT_EQ(rows_of(zigzag_decode(shared)), (Values{-1, 1}));
  // An in-place decode would have left the bits of -1, which read as 255 here.
  EXPECT_EQ(shared.as_slice<uint8_t>()[0], 1);
}

// The results are computed while the table is built, and the loop only compares error texts. The
// signed and float children show that try_new reports the child's type even though a signed dtype
// could be derived from it.
TEST(ZigZagArray, ConstructionAndRebuildChecks) {
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"unsigned input", zigzag_encode(prim<uint32_t>({1})), "ZigZag can only encode signed integers, got u32"},
      {"float input", zigzag_encode(prim<double>({1})), "ZigZag can only encode signed integers, got f64"},
      {"signed child", ZigZagArray::try_new(prim<int32_t>({1}).into_array()),
       "Mismatched types error: expected type: unsigned int but instead got i32"},
      {"float child", ZigZagArray::try_new(prim<float>({1}, kN).into_array()), "unsigned int but instead got f32?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(has(error_text(c.result), c.expected)) << error_text(c.result);
  }
  // A child without rows is valid: the dtype comes from the child's type and not from its values.
  const ArrayRef empty = *ZigZagArray::try_new(prim<uint8_t>({}).into_array());
  EXPECT_EQ(empty.dtype(), DType::primitive(PType::I8, kNN));
  EXPECT_EQ(empty.vtable().children_names(empty), std::vector<std::string>{"encoded"});
  EXPECT_FALSE(empty.nth_child(1).has_value());
  EXPECT_EQ(error_text(empty.vtable().with_buffers(empty, {BufferHandle()})),
            "Other error: Array tarnel.zigzag expects 0 buffers, got 1");
  // A column without nulls comes out non-nullable, while one null is enough to give it a validity
  // array.
  EXPECT_EQ(encoded<int16_t>({1}).validity()->kind(), Validity::Kind::NonNullable);
  EXPECT_EQ(encoded<int16_t>({std::nullopt}).validity()->kind(), Validity::Kind::Array);
}

// Hands the plugin a node's parts directly, without serialized bytes, so a test can combine a
// dtype, length, metadata and children that the encoder would not produce.
TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, std::vector<uint8_t> metadata,
                               std::vector<ArrayRef> children) {
  const ArrayPluginRef plugin = array_plugin<ZigZagPlugin>();
  return plugin.deserialize(dtype, len, metadata, {}, ArrayChildrenVec(std::move(children)), session());
}

TEST(ZigZagPlugin, NodesAndTheirChecks) {
  const ArrayRef u16s = prim<uint16_t>({3, 4}).into_array();
  EXPECT_TRUE(array_plugin<ZigZagPlugin>().serialize_metadata(*ZigZagArray::try_new(u16s))->empty());
  // The good node comes first, to show that the failures below are due to the one thing each
  // changes. Images 3 and 4 decode to -2 and 2.
  const TarnelResult<ArrayRef> back = rebuild(DType::primitive(PType::I16, kNN), 2, {}, {u16s});
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(rows_of(*back), (Values{-2, 2}));
  // The cases fail at different stages: metadata, child count and the utf8 dtype in
  // ZigZagPlugin::build before the child is fetched, the float at its check of the child's type,
  // and the u16 dtype with the message of ZigZag::validate.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"metadata", rebuild(DType::primitive(PType::I16, kNN), 2, {0}, {u16s}),
       "ZigZagArray expects empty metadata, got 1 bytes"},
      {"two children", rebuild(DType::primitive(PType::I16, kNN), 2, {}, {u16s, u16s}), "Expected 1 child, got 2"},
      {"utf8", rebuild(DType::utf8(kNN), 2, {}, {u16s}), "Cannot convert DType utf8 into PType"},
      {"unsigned dtype", rebuild(DType::primitive(PType::U16, kNN), 2, {}, {u16s}), "expected dtype i16, got u16"},
      {"float dtype", rebuild(DType::primitive(PType::F32, kNN), 1, {}, {prim<float>({1}).into_array()}),
       "unsigned int but instead got f32"},
      {"length", rebuild(DType::primitive(PType::I16, kNN), 3, {}, {u16s}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Asserted first because error() is read on the next line.
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
}

TEST(ZigZagScalarAt, DecodesOneValue) {
  ExecutionCtx ctx(session());
  // The child is built from raw images, so this tests decoding without relying on zigzag_encode.
  // The images 254 and 255 are the two ends of i8.
  const ArrayRef i8s = *ZigZagArray::try_new(prim<uint8_t>({0, 1, 2, 254, 255}).into_array());
  const Values expected = {0, -1, 1, 127, -128};
  for (uint64_t i = 0; i < i8s.len(); ++i) {
    const Scalar s = *i8s.scalar_at(i, ctx);
    // The scalar must have the array's signed type, not the u8 of the stored value.
    EXPECT_EQ(s.dtype(), DType::primitive(PType::I8, kNN));
    EXPECT_EQ(*s.as_primitive().pvalue()->as_i64(), *expected[i]);
  }
  const ArrayRef nullable = encoded<int32_t>({5, std::nullopt});
  // A valid row of a nullable column still gives a nullable scalar, since the nullability comes
  // from the array and not from the row.
  EXPECT_EQ(nullable.scalar_at(0, ctx)->dtype(), DType::primitive(PType::I32, kN));
  EXPECT_TRUE(nullable.scalar_at(1, ctx)->is_null());
}

// The zigzag flag tells whether the parent should end up as a zig-zag array after optimizing. That
// holds for filter, slice, mask and the cast to a signed type; the cast to u32 is not rewritten by
// cast_to_signed, yet must still give the right value.
TEST(ZigZagRules, ParentsMoveOntoTheChild) {
  const ArrayRef array = encoded<int8_t>({-3, std::nullopt, 7, -128, 0});
  const struct {
    const char* name;
    std::function<TarnelResult<ArrayRef>()> parent;
    Values expected;
    bool zigzag;
  } cases[] = {
      {"filter", [&] { return array.filter(Mask::from_indices(5, {0, 3})); }, {-3, -128}, true},
      {"slice", [&] { return array.slice(1, 3); }, {std::nullopt, 7}, true},
      {"whole slice", [&] { return array.slice(0, 5); }, {-3, std::nullopt, 7, -128, 0}, true},
      {"mask", [&] { return mask_array(array, bools({true, true, false, true, true})); },
       {-3, std::nullopt, std::nullopt, -128, 0}, true},
      {"cast to i32", [&] { return array.cast(DType::primitive(PType::I32, kN)); }, {-3, std::nullopt, 7, -128, 0}, true},
      {"cast to u32", [&] { return encoded<int8_t>({3}).cast(DType::primitive(PType::U32, kNN)); }, {3}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Building the parent and optimizing it are separate steps, so a failure shows which of the
    // two went wrong.
    const TarnelResult<ArrayRef> parent = c.parent();
    ASSERT_TRUE(parent.ok()) << parent.error().to_string();
    const ArrayRef optimized = *parent->optimized();
    // The rows alone would also be right if the values had been decoded, so the encoding is
    // checked as well.
    EXPECT_EQ(optimized.is<ZigZag>(), c.zigzag);
    EXPECT_EQ(rows_of(optimized), c.expected);
  }
}

// Covers a code used twice, a null code and no codes at all. The values hold no nulls, so a null
// in the result can only come from the codes.
TEST(ZigZagTake, TakesTheChild) {
  const ArrayRef array = encoded<int16_t>({-1, 2, -300});
  const struct {
    ArrayRef codes;
    Values expected;
  } cases[] = {
      {prim<uint32_t>({2, 0, 2}).into_array(), {-300, -1, -300}},
      {prim<uint8_t>({std::nullopt, 1}).into_array(), {std::nullopt, 2}},
      {prim<uint8_t>({}, kN).into_array(), {}},
  };
  for (const auto& c : cases) {
    // The codes are the first argument and the zig-zag values the second; the take kernel is
    // registered for a zig-zag child under this kind of parent.
    const ArrayRef dict = *DictArray::try_new(c.codes, array);
    EXPECT_EQ(rows_of(dict), c.expected);
    // With non-nullable values, the dictionary is nullable exactly when its codes are.
    EXPECT_EQ(dict.dtype().is_nullable(), c.codes.dtype().is_nullable());
  }
}

TEST(ZigZagSerialize, RoundTripsAndSurvivesCorruption) {
  // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937_64 rng(0x22);
  // The samples cover the i8 extremes, the widest type with a null, and a column without rows.
  const std::vector<ArrayRef> samples = {encoded<int8_t>({-128, 0, 127}), encoded<int64_t>({INT64_MIN, std::nullopt}),
                                         encoded<int32_t>({})};
  for (const ArrayRef& array : samples) {
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    ASSERT_TRUE(back.has_value());
    // The intact round trip is checked before the damaged reads, so a plain serializer error shows
    // up on its own.
    EXPECT_EQ(rows_of(*back), rows_of(array));
    test::read_damaged(array, session(), rng, test::DamagedReads(1500, 8, 8, DType::primitive(PType::U8, kN)));
  }
}

// The parents a comparison kernel serves: x OP c (with the constant on
// either side) and lower < x < upper, against constants of the array's type.
struct PredicateCase {
  const char* name;
  // Called twice for each case, on the encoded array and on its decoded copy, so it must build the
  // same predicate for whatever array it is given.
  std::function<TarnelResult<ArrayRef>(const ArrayRef&)> make;
};

// The constant has the length of the column it is compared with, and is never null, so nulls in an
// answer come from the column.
ArrayRef i16_constant(int16_t value, uint64_t len) {
  return ConstantArray::make(Scalar::primitive<int16_t>(value, kNN), len);
}

// The constants at INT16_MIN and INT16_MAX test the ends of the range: x < min holds for no row,
// and x != max is false only where the value is the maximum. In "-3 >= x" the array is the second
// operand, so the kernel has to turn the comparison round.
const PredicateCase kPredicates[] = {
    {"x > 3", [](const ArrayRef& x) { return binary_array(x, i16_constant(3, x.len()), Operator::Gt); }},
    {"x <= -2", [](const ArrayRef& x) { return binary_array(x, i16_constant(-2, x.len()), Operator::Lte); }},
    {"x = -1", [](const ArrayRef& x) { return binary_array(x, i16_constant(-1, x.len()), Operator::Eq); }},
    {"x < min", [](const ArrayRef& x) { return binary_array(x, i16_constant(INT16_MIN, x.len()), Operator::Lt); }},
    {"x != max", [](const ArrayRef& x) { return binary_array(x, i16_constant(INT16_MAX, x.len()), Operator::NotEq); }},
    {"-3 >= x", [](const ArrayRef& x) { return binary_array(i16_constant(-3, x.len()), x, Operator::Gte); }},
    {"-5 <= x < 4",
     [](const ArrayRef& x) {
       // The lower bound is included and the upper one is not: -5 matches and 4 does not.
       return between_array(x, i16_constant(-5, x.len()), i16_constant(4, x.len()),
                            BetweenOptions{Strictness::NonStrict, Strictness::Strict});
     }},
    {"min < x <= max",
     [](const ArrayRef& x) {
       // The strict side is swapped here: INT16_MIN itself is left out and INT16_MAX is kept, and
       // both occur in the packed column.
       return between_array(x, i16_constant(INT16_MIN, x.len()), i16_constant(INT16_MAX, x.len()),
                            BetweenOptions{Strictness::Strict, Strictness::NonStrict});
     }},
};

// Small values of both signs with the extremes as patches and a null, bit-packed at width 4.
ArrayRef packed_i16(ExecutionCtx& ctx) {
  std::vector<std::optional<int16_t>> values;
  // Values run from -6 to 6, so their images run from 0 to 12 (-6 gives 11, 6 gives 12) and fit in
  // 4 bits, whose largest value is 15.
  for (int i = 0; i < 1500; ++i) values.push_back(static_cast<int16_t>(i % 13 - 6));
  // The images of the extremes, 65535 and 65534, do not fit in 4 bits and have to be kept as
  // patches.
  values[5] = INT16_MIN;
  values[1100] = INT16_MAX;
  values[7] = std::nullopt;
  const ArrayRef plain = encoded<int16_t>(values);
  // The images are packed, not the signed values: a small negative number in two's complement has
  // its high bits set and would not fit the width.
  const PrimitiveArray images = *PrimitiveArray::from_array(ZigZagArray::from_array(plain)->encoded());
  return *ZigZagArray::try_new(*fastlanes::bitpack_encode(images, 4, std::nullopt, ctx));
}

// Calls the registered kernels directly, because a plain execution would give the same rows after
// a decline and hide it. Each predicate runs over packed, lazily sliced and plain images.
TEST(ZigZagPredicates, AnsweredOnPackedImagesAndDeclinedOnPlainOnes) {
  ExecutionCtx ctx(session());
  const ArrayRef packed = packed_i16(ctx);
  // Without patches the cases at the extremes would not test how the kernels treat them.
  ASSERT_TRUE(fastlanes::BitPackedArray::from_array(ZigZagArray::from_array(packed)->encoded())->patches());
  const ArrayRef plain = encoded<int16_t>({-6, 0, 6, std::nullopt});
  // A lazy slice of patched images, cut inside blocks, as a chunk of a larger segment reads.
  const ArrayRef sliced =
      *ZigZagArray::try_new(SliceArray::new_unchecked(ZigZagArray::from_array(packed)->encoded(), 3, 1300));
  for (const PredicateCase& p : kPredicates) {
    SCOPED_TRACE(p.name);
    for (const ArrayRef* array : {&packed, &sliced, &plain}) {
      SCOPED_TRACE(array == &packed ? "packed" : array == &sliced ? "sliced" : "plain");
      const ArrayRef parent = *p.make(*array);
      // The array's slot depends on the predicate, since the constant may stand on the left, so it
      // is searched for.
      size_t slot = 0;
      while (slot < parent.slots().size() && !(parent.slots()[slot] && parent.slots()[slot].is<ZigZag>())) ++slot;
      // Building the parent could already have rewritten it; then there would be no child to look
      // a kernel up for.
      ASSERT_LT(slot, parent.slots().size()) << "the parent no longer holds the zig-zag array";
      const TarnelResult<std::optional<ArrayRef>> answer =
          KernelSession::lookup_execute_parent(parent, parent.slots()[slot], slot, ctx.kernels(), ctx);
      ASSERT_TRUE(answer.ok()) << answer.error().to_string();
      // A decline is an empty answer and not an error. It is expected here because packed_images
      // finds neither a bit-packed child nor a slice of one.
      if (array == &plain) {
        EXPECT_FALSE(answer->has_value()) << "plain images are decoded, then compared";
        continue;
      }
      ASSERT_TRUE(answer->has_value()) << "the packed images were decoded to compare them";
      // The expected rows come from the slow way: decode first, then apply the same predicate to
      // the plain values.
      const ArrayRef decoded = *execute_until_canonical(*array, ctx);
      const ArrayRef expected = *execute_until_canonical(*p.make(decoded), ctx);
      const ArrayRef got = *execute_until_canonical(**answer, ctx);
      ASSERT_EQ(got.dtype(), expected.dtype());
      ASSERT_EQ(got.len(), expected.len());
      // Whole scalars are compared, so a null must match a null; the row number is printed on
      // failure.
      for (uint64_t i = 0; i < got.len(); ++i) ASSERT_EQ(*got.scalar_at(i, ctx), *expected.scalar_at(i, ctx)) << i;
    }
  }
}

TEST(ZigZagRegistration, AddsPluginTakeAndPredicateKernels) {
  const TarnelSession& s = session();
  EXPECT_TRUE(s.get_or_insert_default<ArraySession>()->find(ZigZag::id()).has_value());
  // The identifier is spelled out here, so a change to the string in ZigZag::id() fails this test.
  EXPECT_TRUE(array_plugin<ZigZagPlugin>().is(Id("tarnel.zigzag")));
  EXPECT_FALSE(array_plugin<ZigZagPlugin>().is(Id("tarnel.primitive")));
  // The whole list is compared, so a kernel registered twice, or another one under the same
  // parent, fails as surely as a missing one.
  EXPECT_EQ(test::parent_kernels(s, Id("tarnel.dict"), ZigZag::id()),
            std::vector<std::string>{"RegisteredExecuteParentKernel { _child: ZigZag, kernel: TakeExecuteAdaptor(ZigZag) }"});
  EXPECT_EQ(test::parent_kernels(s, BinaryFn::id(), ZigZag::id()),
            std::vector<std::string>{
                "RegisteredExecuteParentKernel { _child: ZigZag, kernel: CompareExecuteAdaptor(ZigZag) }"});
  EXPECT_EQ(test::parent_kernels(s, BetweenFn::id(), ZigZag::id()),
            std::vector<std::string>{
                "RegisteredExecuteParentKernel { _child: ZigZag, kernel: BetweenExecuteAdaptor(ZigZag) }"});
}

}  // namespace
}  // namespace tarnel::zigzag
