// Primitive take: the gather implementations (every one this machine can run)
// and the take entry that settles null and signed indices and validity.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/primitive/primitive_take.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_cpu.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

// Takes the untyped result of a take, so it also relies on that result being a primitive array; a
// constant, for example, has to be checked in another way.
template <class T>
std::vector<T> values_of(const ArrayRef& a) {
  auto s = PrimitiveArray::from_array(a)->as_slice<T>();
  return {s.begin(), s.end()};
}

template <class T>
PrimitiveArray prim(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values(std::span<const T>(v), std::move(validity));
}

// The implementations this machine can run.
std::vector<const PrimitiveTakeKernel*> kernels() {
  // The portable kernel runs everywhere and comes first. The AVX2 one joins only if the processor
  // has the instructions, since calling it elsewhere would crash the test instead of failing it.
  std::vector<const PrimitiveTakeKernel*> out{&portable_take_kernel()};
  if (detected_cpu_features().avx2) out.push_back(&avx2_take_kernel());
  return out;
}

// Index counts around the vector steps' look-ahead (8, 16) and longer runs.
const std::vector<uint64_t> kCounts = {0, 1, 4, 5, 8, 9, 16, 17, 33, 100};

// Compares the kernel with a plain indexed loop for each count. nvalues must not be zero, because
// it is the divisor below, and nvalues - 1 must fit in I, or the cast would silently change the
// positions.
template <class V, class I>
void check_matches_scalar_gather(const PrimitiveTakeKernel& kernel, uint64_t nvalues) {
  std::vector<V> values(nvalues);
  // Neighbouring rows get different values, so an index that is off by one shows up. 8-bit types
  // wrap around, which the expected values share because they are read from this same vector.
  for (uint64_t i = 0; i < nvalues; ++i) values[i] = static_cast<V>(i * 7 + 3);
  for (const uint64_t n : kCounts) {
    std::vector<I> idx(n);
    // Steps of 13 from 5 that wrap at nvalues: with 200 rows they run 5, 18, 31 up to 187 and then
    // 0. The positions are in range but neither consecutive nor sorted, so a kernel that copied a
    // run would fail.
    for (uint64_t i = 0; i < n; ++i) idx[i] = static_cast<I>((i * 13 + 5) % nvalues);
    auto taken = kernel.take(prim(values), prim(idx), Validity::non_nullable());
    ASSERT_TRUE(taken.ok()) << taken.error().to_string();
    std::vector<V> expected(n);
    for (uint64_t i = 0; i < n; ++i) expected[i] = values[static_cast<uint64_t>(idx[i])];
    EXPECT_EQ(values_of<V>(*taken), expected) << kernel.name() << " n=" << n;
    EXPECT_EQ(taken->dtype(), DType::primitive(ptype_of<V>, Nullability::NonNullable));
  }
}

template <class V>
void check_all_index_types(const PrimitiveTakeKernel& kernel) {
  // 200 rows keep each position within uint8_t. The wider index types use 300, so positions above
  // 255 occur and an index cut to one byte would go to the wrong row.
  check_matches_scalar_gather<V, uint8_t>(kernel, 200);
  check_matches_scalar_gather<V, uint16_t>(kernel, 300);
  check_matches_scalar_gather<V, uint32_t>(kernel, 300);
  check_matches_scalar_gather<V, uint64_t>(kernel, 300);
}

// The value types cover widths of 1, 2, 4 and 8 bytes. The index types are the unsigned ones,
// because the AVX2 kernel stops on signed indices.
TEST(PrimitiveTake, EveryKernelGathersEveryValueAndIndexWidth) {
  for (const PrimitiveTakeKernel* kernel : kernels()) {
    check_all_index_types<uint8_t>(*kernel);
    check_all_index_types<int16_t>(*kernel);
    check_all_index_types<uint32_t>(*kernel);
    check_all_index_types<int32_t>(*kernel);
    check_all_index_types<uint64_t>(*kernel);
    check_all_index_types<int64_t>(*kernel);
  }
}

TEST(PrimitiveTake, FloatsKeepTheirBits) {
  // NaN differs from itself and -0.0 equals 0.0, so ordinary comparison would miss a changed
  // payload and a lost sign. The checks below therefore compare bits.
  const double nan_payload = std::bit_cast<double>(uint64_t{0x7ff8000000000123});
  const float fnan = std::bit_cast<float>(uint32_t{0x7fc00042});
  for (const PrimitiveTakeKernel* kernel : kernels()) {
    // Nineteen indices, so row 18 comes after the first sixteen and the bits are checked near the
    // start and at the very end. Rows 1 and 18 both take position 0, the negative zero.
    auto d = kernel->take(prim<double>({-0.0, nan_payload, 1.5}), prim<uint8_t>({1, 0, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                                                  1, 1, 1, 1, 1, 1, 0}),
                          Validity::non_nullable());
    ASSERT_TRUE(d.ok());
    const auto got = values_of<double>(*d);
    EXPECT_EQ(std::bit_cast<uint64_t>(got[0]), 0x7ff8000000000123u);
    EXPECT_EQ(std::bit_cast<uint64_t>(got[1]), std::bit_cast<uint64_t>(-0.0));
    EXPECT_EQ(std::bit_cast<uint64_t>(got[18]), std::bit_cast<uint64_t>(-0.0));
    // Ten indices, with the checks on rows 8 and 9, just past the first eight.
    auto f = kernel->take(prim<float>({fnan, -0.0f}), prim<uint32_t>({0, 1, 0, 1, 0, 1, 0, 1, 0, 1}),
                          Validity::non_nullable());
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(std::bit_cast<uint32_t>(values_of<float>(*f)[8]), 0x7fc00042u);
    EXPECT_EQ(std::bit_cast<uint32_t>(values_of<float>(*f)[9]), std::bit_cast<uint32_t>(-0.0f));
  }
}

// Indices are checked once before anything is read: the same error on every
// processor path, whether the bad index falls in a vector step or the tail.
TEST(PrimitiveTake, OutOfRangeIndexIsTheSameErrorOnEveryPath) {
  struct Case {
    std::vector<uint32_t> indices;
    uint64_t bad;
  };
  // There are three values, so 2 is the last good index. 0x80000000 would be negative if read as a
  // signed 32-bit number and could pass a signed "less than length" test, so the comparison has to
  // be unsigned.
  const std::vector<Case> cases = {
      {{0, 1, 3}, 3},                                    // tail position
      {{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 4, 0}, 4},    // inside a vector step
      {{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 0x80000000u}, 0x80000000u},  // past 2^31
  };
  for (const PrimitiveTakeKernel* kernel : kernels()) {
    for (const Case& c : cases) {
      auto taken = kernel->take(prim<int32_t>({10, 20, 30}), prim(c.indices), Validity::non_nullable());
      ASSERT_FALSE(taken.ok()) << kernel->name();
      EXPECT_EQ(taken.error().kind(), ErrorKind::OutOfBounds);
      // Looks only for the offending index in the text, which leaves the wording of the message
      // open.
      EXPECT_NE(taken.error().to_string().find(std::to_string(c.bad)), std::string::npos)
          << taken.error().to_string();
    }
    // No values at all: any index is out of range.
    EXPECT_FALSE(kernel->take(prim<uint64_t>({}), prim<uint8_t>({0}), Validity::non_nullable()).ok());
    // No indices: an empty array of the values' type with the given validity.
    auto empty = kernel->take(prim<uint16_t>({1}), prim<uint64_t>({}), Validity::all_valid());
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->len(), 0u);
    // The values are non-nullable, so the nullable type comes from the validity passed in: a
    // kernel applies what it is given and does not work it out from its inputs.
    EXPECT_EQ(empty->dtype(), DType::primitive(PType::U16, Nullability::Nullable));
  }
}

TEST(PrimitiveTake, PortableSignExtendsSignedIndices) {
  // The 256 values are chosen so that a wrong widening would succeed: int8_t -1 zero-extended is
  // 255, the last row. Sign-extended it becomes a huge unsigned position and fails the bounds
  // check.
  auto taken = portable_take_kernel().take(prim<uint8_t>(std::vector<uint8_t>(256, 1)), prim<int8_t>({-1}),
                                           Validity::non_nullable());
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().kind(), ErrorKind::OutOfBounds);
  auto ok = portable_take_kernel().take(prim<uint8_t>({7, 8, 9}), prim<int16_t>({2, 0}), Validity::non_nullable());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(values_of<uint8_t>(*ok), (std::vector<uint8_t>{9, 7}));
}

TEST(PrimitiveTake, ScalarTakeOfNoValuesIsZeros) {
  // The kernels refuse any index into an empty array, but this helper gives a zero per index
  // instead, so 5 and 9 produce two zeros and no error. A caller that needs the bounds error must
  // check before calling it.
  ArrayRef zeros = take_detail::take_scalar(prim<uint16_t>({}), prim<uint8_t>({5, 9}), Validity::non_nullable());
  EXPECT_EQ(values_of<uint16_t>(zeros), (std::vector<uint16_t>{0, 0}));
}

TEST(PrimitiveTake, ResultAlignmentIsTheValueWidth) {
  for (const PrimitiveTakeKernel* kernel : kernels()) {
    for (const PType p : {PType::U8, PType::I16, PType::F32, PType::I64}) {
      // Turns the runtime type into the template argument T. A failed ASSERT inside leaves only
      // the lambda, so the loops go on with the next type.
      match_each_ptype(p, [&]<class T>() {
        auto taken = kernel->take(prim<T>(std::vector<T>(20)), prim<uint32_t>(std::vector<uint32_t>(20, 3)),
                                  Validity::non_nullable());
        ASSERT_TRUE(taken.ok());
        const ByteBuffer* host = PrimitiveArray::from_array(*taken)->buffer().as_host();
        // The match must be exact. A kernel that allocates with a wider alignment for its vector
        // stores still has to record the width of the value.
        EXPECT_EQ(host->alignment().bytes(), sizeof(T)) << kernel->name();
      });
    }
  }
}

TEST(PrimitiveTake, AvxKernelRefusesSignedIndices) {
  if (!detected_cpu_features().avx2) GTEST_SKIP() << "no AVX2";
  // Index 0 is in range, so it is the signed type alone that stops the kernel. Signed indices have
  // to be converted to an unsigned type before they get here.
  EXPECT_STOPS((void)avx2_take_kernel().take(prim<uint32_t>({1}), prim<int32_t>({0}), Validity::non_nullable()),
               "assertion failed: indices.ptype().is_unsigned_int()");
}

TEST(PrimitiveTake, ProcessChoiceFollowsFeatures) {
  // The features are passed in and the chosen kernel is not run, so this works on a machine
  // without AVX2. Comparing addresses relies on each accessor returning the same object on each
  // call.
  CpuFeatures none;
  EXPECT_EQ(&primitive_take_kernel_for(none), &portable_take_kernel());
  CpuFeatures avx;
  avx.avx2 = true;
  EXPECT_EQ(&primitive_take_kernel_for(avx), &avx2_take_kernel());
  EXPECT_EQ(&primitive_take_kernel(), &primitive_take_kernel_for(cpu_features()));
}

// ---- the take entry ---------------------------------------------------------------

class PrimitiveTakeEntry : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so no execution state carries over from
  // one to the next.
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(PrimitiveTakeEntry, NullIndicesGiveNullRows) {
  auto values = prim<uint32_t>({10, 20, 30});
  // Index 99 is far outside the three values but sits behind a null. It must give a null row, so
  // the bounds check may not see the raw number.
  auto indices = prim<uint8_t>({2, 99, 0}, Validity::from_array(BoolArray::from_bools({true, false, true},
                                                                                     Validity::non_nullable())
                                                                    .into_array()));
  auto taken = values.take(indices.array(), ctx);
  ASSERT_TRUE(taken.ok()) << taken.error().to_string();
  // The values are non-nullable; the nullable result type comes from the indices alone.
  EXPECT_EQ(taken->dtype(), DType::primitive(PType::U32, Nullability::Nullable));
  auto s0 = taken->scalar_at(0, ctx);
  auto s1 = taken->scalar_at(1, ctx);
  auto s2 = taken->scalar_at(2, ctx);
  EXPECT_EQ(s0->as_primitive().typed_value<uint32_t>(), std::optional<uint32_t>(30));
  EXPECT_TRUE(s1->is_null());
  EXPECT_EQ(s2->as_primitive().typed_value<uint32_t>(), std::optional<uint32_t>(10));
}

TEST_F(PrimitiveTakeEntry, NullValuesFollowTheirRows) {
  auto values = prim<int64_t>({10, 20, 30}, Validity::from_array(BoolArray::from_bools({true, false, true},
                                                                                      Validity::non_nullable())
                                                                     .into_array()));
  // Here the indices have no nulls, so the null must come from the values: their validity is
  // gathered by the same positions. Row 0 takes position 1, a null, and row 1 takes position 2,
  // which holds 30.
  auto taken = values.take(prim<uint16_t>({1, 2}).array(), ctx);
  ASSERT_TRUE(taken.ok());
  EXPECT_TRUE(taken->scalar_at(0, ctx)->is_null());
  EXPECT_EQ(taken->scalar_at(1, ctx)->as_primitive().typed_value<int64_t>(), std::optional<int64_t>(30));
}

TEST_F(PrimitiveTakeEntry, AllNullIndicesGiveANullConstant) {
  // Both positions would be in range, so it is the validity alone that makes the rows null. With
  // nothing to gather, the result is a constant that holds no row values.
  auto indices = prim<uint8_t>({0, 0}, Validity::all_invalid());
  auto taken = prim<float>({1.0f}).take(indices.array(), ctx);
  ASSERT_TRUE(taken.ok());
  ASSERT_TRUE(taken->is<Constant>());
  EXPECT_EQ(taken->len(), 2u);
  EXPECT_EQ(taken->dtype(), DType::primitive(PType::F32, Nullability::Nullable));
}

TEST_F(PrimitiveTakeEntry, SignedIndices) {
  // Works whichever kernel the process has chosen, although the AVX2 one stops on signed input,
  // because the entry casts the indices to unsigned first.
  auto taken = prim<uint8_t>({7, 8, 9}).take(prim<int32_t>({2, 0}).array(), ctx);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(values_of<uint8_t>(*taken), (std::vector<uint8_t>{9, 7}));
  EXPECT_EQ(taken->dtype(), DType::primitive(PType::U8, Nullability::NonNullable));

  // The -1 is caught by the cast from i64 to u64, before any bounds check. That is why the kind is
  // Compute here and OutOfBounds when a kernel meets a bad index.
  auto negative = prim<uint8_t>({7, 8, 9}).take(prim<int64_t>({1, -1}).array(), ctx);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().kind(), ErrorKind::Compute);
  EXPECT_NE(negative.error().to_string().find("i64"), std::string::npos);
  EXPECT_NE(negative.error().to_string().find("u64"), std::string::npos);

  // A negative number behind a null index is never a position.
  auto hidden = prim<int8_t>({-5, 1}, Validity::from_array(BoolArray::from_bools({false, true},
                                                                                Validity::non_nullable())
                                                               .into_array()));
  auto ok = prim<uint8_t>({7, 8, 9}).take(hidden.array(), ctx);
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_TRUE(ok->scalar_at(0, ctx)->is_null());
}

// Through the road the program takes: the take is a dictionary over the
// values, and the executor runs the primitive kernel for it. The error of a
// negative index is the cast's own, naming the index types without their
// nullability.
TEST_F(PrimitiveTakeEntry, NegativeIndexThroughTheExecutorIsTheCastError) {
  struct Case {
    Validity validity;
  };
  // In the last case the null covers row 2, not the -1 in row 1, so the negative index is a real
  // position in all three and the cast has to fail.
  const Case cases[] = {
      {Validity::non_nullable()},
      {Validity::all_valid()},
      {Validity::from_array(BoolArray::from_bools({true, true, false}, Validity::non_nullable()).into_array())},
  };
  for (const Case& c : cases) {
    // This take, called on the array without a context, evaluates nothing: it succeeds even with
    // -1 among the indices, and the error appears only when to_primitive executes the result.
    auto dict = prim<uint8_t>({7, 8, 9}).array().take(prim<int64_t>({1, -1, 0}, c.validity).array());
    ASSERT_TRUE(dict.ok()) << dict.error().to_string();
    auto executed = to_primitive(*dict, ctx);
    ASSERT_FALSE(executed.ok());
    EXPECT_EQ(executed.error().to_string(), "Compute error: Cannot cast i64 to u64 \u2014 values exceed target range");
  }
}

TEST_F(PrimitiveTakeEntry, RefusesNonPrimitiveIndices) {
  // The wrong index type comes back as an error the caller can handle, whereas a kernel stops on
  // an index type it does not take.
  auto taken = prim<uint8_t>({1}).take(BoolArray::from_bools({true}, Validity::non_nullable()).into_array(), ctx);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().to_string(), "Other error: Invalid indices dtype: bool");
}

}  // namespace
}  // namespace tarnel
