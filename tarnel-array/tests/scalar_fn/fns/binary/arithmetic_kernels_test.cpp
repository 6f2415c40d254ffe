// The arithmetic element loops: wrapped values and overflow against exact
// arithmetic in every operand shape, the validity mask forms (the re-check
// walk over partial and full words, sliced masks), division's failing rows,
// and IEEE results of the float kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tarnel/array/scalar_fn/fns/binary/arithmetic_kernels.hpp"
#include "tarnel/buffer/bit_buffer.hpp"

namespace tarnel {
namespace {

using Op = NumericOperator;

template <class T>
std::vector<T> values_of(const Buffer<T>& b) {
  // Copies the elements out so that whole buffers can be compared with, and printed like, a
  // vector.
  const std::span<const T> s = b.as_slice();
  return {s.begin(), s.end()};
}

Mask mask_of(std::initializer_list<bool> bits) {
  const std::vector<bool> v(bits);
  // A std::vector<bool> packs its bits and offers no contiguous bools to point a span at, hence
  // the separate array.
  std::unique_ptr<bool[]> raw(new bool[v.size()]);
  for (size_t i = 0; i < v.size(); ++i) raw[i] = v[i];
  return Mask::from_buffer(BitBuffer::from_bools(std::span<const bool>(raw.get(), v.size())));
}

// Valid everywhere except `null_rows`.
Mask mask_without(uint64_t n, std::vector<uint64_t> null_rows) {
  std::unique_ptr<bool[]> raw(new bool[n]);
  for (uint64_t i = 0; i < n; ++i) raw[i] = true;
  // The listed rows must be below n, as nothing checks them before the write.
  for (uint64_t i : null_rows) raw[i] = false;
  return Mask::from_buffer(BitBuffer::from_bools(std::span<const bool>(raw.get(), n)));
}

// The exact result of a op b in wide arithmetic.
template <Op O>
int64_t exact(int64_t a, int64_t b) {
  // The callers pass 8-bit operands, so the largest product is 255 * 255 = 65025 and the 64-bit
  // result cannot overflow.
  if constexpr (O == Op::Add) return a + b;
  if constexpr (O == Op::Sub) return a - b;
  return a * b;
}

// Every pair of 8-bit values, in every shape: the stored value is the exact
// result wrapped, the flag says whether it left the type's range.
template <class T, Op O>
void check_all_pairs() {
  const Mask all = Mask::new_true(256);
  std::vector<T> everything;
  // For int8_t the upper half wraps to the negatives: 128 becomes -128 and 255 becomes -1. One
  // column of 256 rows therefore holds the whole range of either type.
  for (int v = 0; v < 256; ++v) everything.push_back(static_cast<T>(v));
  for (int c = 0; c < 256; ++c) {
    const T k = static_cast<T>(c);
    // The constant repeated in every row gives the array-array shape the same operands as the
    // array-constant one.
    const std::vector<T> ks(256, k);
    const NumericKernelOutput<T> outs[] = {
        numeric_array_constant<T, O>(everything, k, all),
        numeric_constant_array<T, O>(k, everything, all),
        numeric_array_array<T, O>(everything, ks, all),
    };
    // A kernel reports one flag per call, not per row, so the expected flag gathers over all 256
    // rows.
    bool expect_any[3] = {false, false, false};
    for (int v = 0; v < 256; ++v) {
      const T x = everything[v];
      // The operand order of each shape. The middle one is reversed, which matters for
      // subtraction: 1 - 2 and 2 - 1 differ in both value and overflow.
      const int64_t pairs[3][2] = {{x, k}, {k, x}, {x, k}};
      for (int s = 0; s < 3; ++s) {
        const int64_t e = exact<O>(pairs[s][0], pairs[s][1]);
        expect_any[s] |= e < std::numeric_limits<T>::min() || e > std::numeric_limits<T>::max();
        // The cast wraps modulo 256, so 200 + 100 = 300 is expected as 44 for uint8_t. The
        // operands are printed as int because 8-bit types would print as characters.
        ASSERT_EQ(outs[s].values.as_slice()[v], static_cast<T>(e)) << int(x) << " " << int(k) << " shape " << s;
      }
    }
    // Checked after the rows are done, so a flag raised without cause fails just like a missing
    // one.
    for (int s = 0; s < 3; ++s) ASSERT_EQ(outs[s].overflowed, expect_any[s]) << int(k) << " shape " << s;
  }
}

TEST(ArithmeticKernels, EightBitPairsAgainstExactArithmetic) {
  // Each call covers 65,536 operand pairs in three shapes. Division is tested separately because a
  // failing row does not leave a wrapped result there.
  check_all_pairs<uint8_t, Op::Add>();
  check_all_pairs<uint8_t, Op::Sub>();
  check_all_pairs<uint8_t, Op::Mul>();
  check_all_pairs<int8_t, Op::Add>();
  check_all_pairs<int8_t, Op::Sub>();
  check_all_pairs<int8_t, Op::Mul>();
}

TEST(ArithmeticKernels, WideTypesAtTheirLimits) {
  const Mask one = Mask::new_true(1);
  constexpr int64_t i64min = std::numeric_limits<int64_t>::min();
  constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    NumericKernelOutput<int64_t> out;
    int64_t value;
    bool overflowed;
  };
  // The products are chosen around 2^63. 2^32 * 2^31 is exactly 2^63, one above the maximum, and
  // wraps to the minimum with the flag set; the negated product is exactly the minimum and fits.
  // The stored values are the same, so the flag alone tells the two apart.
  const std::vector<int64_t> min{i64min}, max{i64max}, p32{int64_t{1} << 32}, m32{-(int64_t{1} << 32)};
  Case cases[] = {
      {"max + 1", numeric_array_constant<int64_t, Op::Add>(max, 1, one), i64min, true},
      {"min + max", numeric_array_constant<int64_t, Op::Add>(min, i64max, one), -1, false},
      {"min * -1", numeric_array_constant<int64_t, Op::Mul>(min, -1, one), i64min, true},
      {"-1 * min", numeric_constant_array<int64_t, Op::Mul>(-1, min, one), i64min, true},
      {"2^32 * 2^31", numeric_array_constant<int64_t, Op::Mul>(p32, int64_t{1} << 31, one), i64min, true},
      {"-2^32 * 2^31", numeric_array_constant<int64_t, Op::Mul>(m32, int64_t{1} << 31, one), i64min, false},
      {"min - 1", numeric_array_array<int64_t, Op::Sub>(min, std::vector<int64_t>{1}, one), i64max, true},
      {"0 - min", numeric_constant_array<int64_t, Op::Sub>(0, min, one), i64min, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out.values.as_slice()[0], c.value) << c.name;
    EXPECT_EQ(c.out.overflowed, c.overflowed) << c.name;
  }
  // 2^32 squared is 2^64, which leaves zero in the low 64 bits: a zero result can still be an
  // overflow.
  const std::vector<uint64_t> u{uint64_t{1} << 32};
  const NumericKernelOutput<uint64_t> u64 = numeric_array_array<uint64_t, Op::Mul>(u, u, one);
  EXPECT_EQ(u64.values.as_slice()[0], 0u);
  EXPECT_TRUE(u64.overflowed);
  // 65536 * 32768 is 2^31 and too large for an int32_t, while the negated product is exactly the
  // minimum. Both rows store the same value.
  const std::vector<int32_t> i32{65536, -65536};
  // With the overflowing first row valid the flag is raised; the call below marks just the second
  // row valid and must not raise it.
  const NumericKernelOutput<int32_t> m = numeric_array_constant<int32_t, Op::Mul>(i32, 32768, mask_of({true, false}));
  EXPECT_EQ(values_of(m.values), (std::vector<int32_t>{std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::min()}));
  EXPECT_TRUE(m.overflowed);
  EXPECT_FALSE((numeric_array_constant<int32_t, Op::Mul>(i32, 32768, mask_of({false, true})).overflowed));
}

TEST(ArithmeticKernels, OnlyValidRowsOverflow) {
  // One overflowing row at the given position among n rows of 1 + 1.
  auto add_with_overflow_at = [](uint64_t n, uint64_t row, const Mask& mask) {
    std::vector<uint8_t> l(n, 1);
    // 255 + 1 wraps to 0, which stands out against the 2 stored in the other rows.
    l[row] = 255;
    return numeric_array_constant<uint8_t, Op::Add>(l, 1, mask);
  };
  struct Case {
    const char* name;
    uint64_t n, row;
    Mask mask;
    bool overflowed;
  };
  // The positions follow 64-bit mask words. With 70 rows, row 69 is the last of six rows after the
  // first word. With 100 rows and row 70 null, row 63 ends a word without nulls and row 64 starts
  // one that contains a null, so both ways of walking a word have to find the overflow.
  Case cases[] = {
      {"row 69 of 70, valid", 70, 69, mask_without(70, {3}), true},
      {"row 69 of 70, null", 70, 69, mask_without(70, {69}), false},
      {"last row of a full word", 100, 63, mask_without(100, {70}), true},
      {"first row of a sparse word", 100, 64, mask_without(100, {70}), true},
      {"all false", 10, 5, Mask::new_false(10), false},
      {"all true", 10, 5, Mask::new_true(10), true},
  };
  for (const Case& c : cases) {
    const NumericKernelOutput<uint8_t> out = add_with_overflow_at(c.n, c.row, c.mask);
    EXPECT_EQ(out.overflowed, c.overflowed) << c.name;
    ASSERT_EQ(out.values.len(), c.n) << c.name;
    // The overflowing row keeps its wrapped value (255 + 1 = 0); all-false does no arithmetic.
    EXPECT_EQ(out.values.as_slice()[c.row], 0) << c.name;
    // A second row shows that the rest was computed: 1 + 1 = 2, or 0 where the all-false mask
    // skips the arithmetic.
    EXPECT_EQ(out.values.as_slice()[c.row == 0 ? 1 : 0], c.mask.all_false() ? 0 : 2) << c.name;
  }
}

TEST(ArithmeticKernels, SlicedMaskCountsFromItsFirstBit) {
  // Bits 0..2 of the backing bytes are not the mask's rows.
  const Mask backing = mask_of({true, true, true, false, true, true});
  // The range runs from bit 3 up to but not including bit 6, giving false, true, true. Reading
  // from bit 0 of the backing bytes would give three valid rows instead.
  const Mask sliced = Mask::from_buffer(backing.values()->bit_buffer().slice(3, 6));
  const std::vector<uint8_t> l{255, 1, 1};
  // The overflow sits in row 0, which is null in the slice; a kernel that ignored the offset would
  // report it.
  EXPECT_FALSE((numeric_array_constant<uint8_t, Op::Add>(l, 1, sliced).overflowed));
  const std::vector<uint8_t> r{1, 255, 1};
  // Here the overflow is in row 1, which is valid, so the sliced mask must not hide it either.
  EXPECT_TRUE((numeric_array_constant<uint8_t, Op::Add>(r, 1, sliced).overflowed));
}

TEST(ArithmeticKernels, EmptyInputsForEveryMaskForm) {
  const std::vector<int32_t> none;
  // With no rows, a mask counts as all true and all false at once, so whichever shortcut a kernel
  // takes first must cope with zero length. The constant divisor 0 is no failure when nothing is
  // divided.
  for (const Mask& m : {Mask::new_true(0), Mask::new_false(0)}) {
    EXPECT_FALSE((numeric_array_array<int32_t, Op::Mul>(none, none, m).overflowed));
    EXPECT_FALSE((numeric_array_constant<int32_t, Op::Div>(none, 0, m).overflowed));
    EXPECT_EQ((numeric_constant_array<double, Op::Div>(1.0, {}, m).values.len()), 0u);
  }
}

TEST(ArithmeticKernels, ValuesAreAlignedToTheElementWidth) {
  const std::vector<int64_t> l{1, 2};
  const Buffer<int64_t> b = numeric_array_constant<int64_t, Op::Add>(l, 1, Mask::new_true(2)).values;
  // An int64_t is eight bytes wide, so the address of the first element must be a multiple of 8.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.as_slice().data()) % 8, 0u);
  EXPECT_EQ(values_of(b), (std::vector<int64_t>{2, 3}));
}

// ---- Division ------------------------------------------------------------------

TEST(ArithmeticKernels, DivisionTruncatesAndFailsOnValidRowsOnly) {
  const std::vector<int32_t> x{-7, 7, -7, 7};
  const std::vector<int32_t> d{2, -2, -2, 2};
  const NumericKernelOutput<int32_t> q = numeric_array_array<int32_t, Op::Div>(x, d, Mask::new_true(4));
  EXPECT_FALSE(q.overflowed);
  // Quotients are cut towards zero: -7 / 2 is -3, where rounding down would give -4.
  EXPECT_EQ(values_of(q.values), (std::vector<int32_t>{-3, -3, 3, 3}));

  // A zero divisor in the first block, a later block, and the tail, at every length around the block size.
  for (const uint64_t n : {15u, 16u, 17u, 63u, 64u, 65u}) {
    for (const uint64_t zero_at : {uint64_t{0}, n / 2, n - 1}) {
      std::vector<uint16_t> dividends(n, 100), divisors(n, 3);
      divisors[zero_at] = 0;
      const auto all = numeric_array_array<uint16_t, Op::Div>(dividends, divisors, Mask::new_true(n));
      EXPECT_TRUE(all.overflowed) << n << " " << zero_at;
      // Row 0 is zero even when the bad divisor comes much later, so quotients computed before the
      // failure are not kept with an all-true mask.
      EXPECT_EQ(all.values.as_slice()[0], 0) << "values are zeros after a failure";
      // With the bad row null the call succeeds. That row holds 0 and the others hold 100 / 3 =
      // 33.
      const auto masked = numeric_array_array<uint16_t, Op::Div>(dividends, divisors, mask_without(n, {zero_at}));
      EXPECT_FALSE(masked.overflowed) << n << " " << zero_at;
      for (uint64_t i = 0; i < n; ++i) {
        EXPECT_EQ(masked.values.as_slice()[i], i == zero_at ? 0 : 33) << n << " row " << i;
      }
    }
  }
}

TEST(ArithmeticKernels, DivisionByAConstant) {
  // The one int32_t value whose division by -1 fails, since 2^31 is above the maximum.
  constexpr int32_t min = std::numeric_limits<int32_t>::min();
  const std::vector<int32_t> x{5, min, -6};
  const std::vector<int32_t> four{10, 20, min, 40};
  struct Case {
    const char* name;
    NumericKernelOutput<int32_t> out;
    bool failed;
    std::vector<int32_t> values;
  };
  // A divisor of -1 fails only if the minimum is in a valid row, and a divisor of 0 fails as soon
  // as one row is valid. Null rows store 0. After a failure an all-true mask leaves zeros, but the
  // last case keeps -10 and -20 because its mask has a null, so callers cannot rely on the values
  // once the flag is set.
  Case cases[] = {
      {"-1, min valid", numeric_array_constant<int32_t, Op::Div>(x, -1, Mask::new_true(3)), true, {0, 0, 0}},
      {"-1, min null", numeric_array_constant<int32_t, Op::Div>(x, -1, mask_of({true, false, true})), false, {-5, 0, 6}},
      {"0, nothing valid", numeric_array_constant<int32_t, Op::Div>(x, 0, Mask::new_false(3)), false, {0, 0, 0}},
      {"0, one row valid", numeric_array_constant<int32_t, Op::Div>(x, 0, mask_of({false, false, true})), true, {0, 0, 0}},
      {"4", numeric_array_constant<int32_t, Op::Div>(x, 4, Mask::new_true(3)), false, {1, min / 4, -1}},
      // A masked walk stops at the failing row and keeps what it divided before.
      {"-1, masked failure", numeric_array_constant<int32_t, Op::Div>(four, -1, mask_of({true, true, true, false})),
       true, {-10, -20, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out.overflowed, c.failed) << c.name;
    EXPECT_EQ(values_of(c.out.values), c.values) << c.name;
  }
  EXPECT_FALSE((numeric_array_constant<int32_t, Op::Div>({}, 0, Mask::new_true(0)).overflowed));

  // Dividing -32768 by these hits both kinds of failure: by -1 gives 32768, which is too large for
  // int16_t, and by 0 is undefined. Masking the first row still leaves the zero, so the call
  // succeeds only when both are null.
  const std::vector<int16_t> divisors{-1, 0, 2};
  EXPECT_TRUE((numeric_constant_array<int16_t, Op::Div>(-32768, divisors, Mask::new_true(3)).overflowed));
  EXPECT_TRUE((numeric_constant_array<int16_t, Op::Div>(-32768, divisors, mask_of({false, true, true})).overflowed));
  const auto ok = numeric_constant_array<int16_t, Op::Div>(-32768, divisors, mask_of({false, false, true}));
  EXPECT_FALSE(ok.overflowed);
  EXPECT_EQ(values_of(ok.values), (std::vector<int16_t>{0, 0, -16384}));
}

// ---- Floating point --------------------------------------------------------------

TEST(ArithmeticKernels, FloatsFollowIeee) {
  const double inf = std::numeric_limits<double>::infinity();
  // The rows give +inf, -inf, -inf through the sign of the zero divisor, and NaN for 0 / 0. None
  // of them counts as overflow, as the flag stays false for floats.
  const std::vector<double> x{1.0, -1.0, 1.0, 0.0};
  const std::vector<double> d{0.0, 0.0, -0.0, 0.0};
  const auto q = numeric_array_array<double, Op::Div>(x, d, mask_without(4, {1}));
  EXPECT_FALSE(q.overflowed);
  EXPECT_EQ(q.values.as_slice()[0], inf);
  EXPECT_EQ(q.values.as_slice()[1], -inf) << "null rows are computed too";
  EXPECT_EQ(q.values.as_slice()[2], -inf);
  EXPECT_TRUE(std::isnan(q.values.as_slice()[3]));

  const std::vector<float> big{3.0e38f};
  // The product 3e39 lies beyond the largest float, about 3.4e38, and becomes infinity.
  EXPECT_EQ((numeric_array_constant<float, Op::Mul>(big, 10.0f, Mask::new_true(1)).values.as_slice()[0]),
            std::numeric_limits<float>::infinity());
  const std::vector<float> two{1.0f, 2.0f};
  // Constant minus array: swapped operands would give -9 and -8.
  EXPECT_EQ(values_of(numeric_constant_array<float, Op::Sub>(10.0f, two, Mask::new_true(2)).values),
            (std::vector<float>{9.0f, 8.0f}));
  EXPECT_EQ(values_of(numeric_array_constant<float, Op::Div>(two, 4.0f, Mask::new_true(2)).values),
            (std::vector<float>{0.25f, 0.5f}));
  const std::vector<double> zeros2{2.0, 0.0};
  EXPECT_EQ(values_of(numeric_constant_array<double, Op::Div>(1.0, zeros2, Mask::new_true(2)).values),
            (std::vector<double>{0.5, inf}));
  // An all-false mask skips the float work and leaves zeros, unlike the partly null mask above,
  // whose null row was still computed.
  EXPECT_EQ(values_of(numeric_array_array<double, Op::Add>(x, d, Mask::new_false(4)).values),
            (std::vector<double>(4, 0.0)));
}

TEST(ArithmeticKernels, HalfPrecisionRoundsOnceFromSingle) {
  auto h = [](float v) { return f16::from_f32(v); };
  using Fn = f16 (*)(f16, f16);
  // The helpers spread the operations over different shapes, each with one row. They capture
  // nothing, which is what lets them convert to the plain function pointers stored in the table.
  const Fn add = [](f16 a, f16 b) {
    return numeric_array_constant<f16, Op::Add>(std::vector<f16>{a}, b, Mask::new_true(1)).values.as_slice()[0];
  };
  const Fn sub = [](f16 a, f16 b) {
    return numeric_constant_array<f16, Op::Sub>(a, std::vector<f16>{b}, Mask::new_true(1)).values.as_slice()[0];
  };
  const Fn mul = [](f16 a, f16 b) {
    return numeric_array_array<f16, Op::Mul>(std::vector<f16>{a}, std::vector<f16>{b}, Mask::new_true(1))
        .values.as_slice()[0];
  };
  // Division goes through the single-element function, which writes its quotient to the last
  // argument and returns true on success.
  const Fn div = [](f16 a, f16 b) {
    f16 out;
    EXPECT_TRUE((numeric_checked<f16, Op::Div>(a, b, out)));
    return out;
  };
  struct Case {
    const char* name;
    Fn fn;
    f16 a, b;
    uint16_t bits;
  };
  // From 2048 on, half-precision values are 2 apart, so 2049 is a tie and goes to the even 2048.
  // The largest finite value is 65504 with a spacing of 32 below it: adding 16 reaches the
  // midpoint 65520 and rounds to infinity, adding 15 does not. The smallest subnormal is 2^-24,
  // and half of it ties to zero with the sign kept.
  const Case cases[] = {
      {"2048 + 1 ties to even", add, h(2048), h(1), h(2048).to_bits()},
      {"65504 + 16 rounds to infinity", add, h(65504), h(16), 0x7c00},
      {"65504 + 15 stays finite", add, h(65504), h(15), h(65504).to_bits()},
      {"1 / 3", div, h(1), h(3), h(0.333251953125f).to_bits()},
      {"2^-24 * 0.5 ties to +0", mul, f16::from_bits(1), h(0.5f), 0},
      {"-2^-24 * 0.5 ties to -0", mul, f16::from_bits(0x8001), h(0.5f), 0x8000},
      {"1.5 - 2", sub, h(1.5f), h(2), h(-0.5f).to_bits()},
  };
  // Bits are compared because +0 and -0 would be equal as numbers.
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.a, c.b).to_bits(), c.bits) << c.name;
}

}  // namespace
}  // namespace tarnel
