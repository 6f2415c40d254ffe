// Equality, ordering, zero and default values, and the zero test.

#include <gtest/gtest.h>

#include "scalar_test_util.hpp"

namespace tarnel {
namespace {

using namespace scalar_test;

// The ordering is partial because scalars of different types, and variants, have no order. Such
// pairs compare as `unordered` instead of raising an error.
constexpr auto kLess = std::partial_ordering::less;
constexpr auto kEqual = std::partial_ordering::equivalent;
constexpr auto kGreater = std::partial_ordering::greater;
constexpr auto kUnordered = std::partial_ordering::unordered;

// `expected` is the result of `a.partial_cmp(b)` in that direction only. A case that matters both
// ways needs a second row with the operands swapped, as the null rows have.
struct OrderCase {
  const char* name;
  Scalar a;
  Scalar b;
  std::partial_ordering expected;
};

TEST(ScalarOrder, Table) {
  const DType list_i32 = DType::list(i32(), N);
  const auto list = [](std::vector<int32_t> v) {
    std::vector<Scalar> children;
    for (int32_t x : v) children.push_back(Scalar::from_i32(x));
    return Scalar::list(i32(), std::move(children), N);
  };
  // Scale 0 makes the stored integer the value itself. The rows then vary only the storage width,
  // showing that an int8 5 equals an int64 5 and that an int32 -500 sorts below an int8 5.
  const DType dec = DType::decimal(DecimalDType(5, 0), N);
  const DType s_ab = strct({"a", "b"}, {i32(), utf8()});
  const auto s = [&](int32_t a, const char* b) { return Scalar::struct_(s_ab, {Scalar::from_i32(a), Scalar::from_str(b)}); };
  // Lists are decided by the first differing element, and length counts only when one is a prefix
  // of the other: {1, 3} is greater than {1, 2, 0} because 3 beats 2. Strings compare as unsigned
  // bytes: é starts with 0xc3, which is 195 and above 'z' at 122, but as a signed char it would be
  // -61 and sort first.
  const OrderCase cases[] = {
      {"null before zero", Scalar::null(i32(Y)), Scalar::from_i32(0), kLess},
      {"value after null", Scalar::from_i32(0), Scalar::null(i32(Y)), kGreater},
      {"two nulls", Scalar::null(i32(Y)), Scalar::null(i32(Y)), kEqual},
      {"prefix string first", Scalar::from_str("ab"), Scalar::from_str("abc"), kLess},
      {"bytes compare unsigned", Scalar::from_str("\xc3\xa9"), Scalar::from_str("z"), kGreater},
      {"false before true", Scalar::from_bool(false), Scalar::from_bool(true), kLess},
      {"decimal widths", ok(Scalar::try_new(dec, ScalarValue::decimal(int8_t{5}))),
       ok(Scalar::try_new(dec, ScalarValue::decimal(int64_t{5}))), kEqual},
      {"negative decimal", ok(Scalar::try_new(dec, ScalarValue::decimal(int32_t{-500}))),
       ok(Scalar::try_new(dec, ScalarValue::decimal(int8_t{5}))), kLess},
      {"shorter list first", list({1, 2}), list({1, 2, 0}), kLess},
      {"first differing element decides", list({1, 3}), list({1, 2, 0}), kGreater},
      {"equal lists", list({1, 2}), list({1, 2}), kEqual},
      {"struct fields in order", s(1, "b"), s(1, "a"), kGreater},
      {"struct first field decides", s(0, "z"), s(1, "a"), kLess},
      {"types differ", Scalar::from_i32(5), Scalar::from_i64(5), kUnordered},
      {"nullability ignored", Scalar::from_i32(5), Scalar::primitive(int32_t{6}, Y), kLess},
      {"variants are unordered", Scalar::variant(Scalar::from_i32(1)), Scalar::variant(Scalar::from_i32(1)), kUnordered},
      {"floats by total order", Scalar::from_f64(-0.0), Scalar::from_f64(0.0), kLess},
      {"NaN after infinity", Scalar::from_f64(std::numeric_limits<double>::quiet_NaN()),
       Scalar::from_f64(std::numeric_limits<double>::infinity()), kGreater},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.partial_cmp(c.b), c.expected) << c.name;
}

// The static comparison takes the type apart from the bare values, so the two can disagree. A
// mismatch gives `unordered`, and the caller gets no error.
TEST(ScalarValueOrder, ValuesAgainstTheirType) {
  const DType dtype = strct({"a", "b"}, {i32(), i32()});
  // A tuple that does not have one element per field cannot be ordered.
  EXPECT_EQ(ScalarValue::partial_cmp(dtype, tuple({pv(int32_t{1})}), tuple({pv(int32_t{1})})), kUnordered);
  // The bytes are identical, but one side is text and the other binary. Values of different kinds
  // have no order.
  EXPECT_EQ(ScalarValue::partial_cmp(i32(), text("ab"), bytes({'a', 'b'})), kUnordered);
  // Two empty tuples would be equal lists, but under a primitive type a tuple cannot be
  // interpreted, so even this pair is unordered.
  EXPECT_EQ(ScalarValue::partial_cmp(i32(), tuple({}), tuple({})), kUnordered);
  // A list element that cannot be ordered makes the lists unordered.
  const DType list_f = DType::list(prim(PType::F32), N);
  // Both elements are the number 1, one stored as f32 and the other as f64. The comparison does
  // not convert between them, and the unordered element decides for the whole list.
  EXPECT_EQ(ScalarValue::partial_cmp(list_f, tuple({pv(1.0f)}), tuple({pv(1.0)})), kUnordered);
  // Lists under an extension type order by the storage type.
  EXPECT_EQ(ScalarValue::partial_cmp(plain_ext(DType::list(i32(), N)), tuple({pv(int32_t{1})}), tuple({})), kGreater);
}

// Equality looks at the type without its nullability and then at the value. Floats follow the same
// total order as `partial_cmp`, so -0.0 differs from 0.0 and a NaN equals the same NaN.
TEST(ScalarEquality, Table) {
  EXPECT_EQ(Scalar::from_i32(5), Scalar::primitive(int32_t{5}, Y));
  EXPECT_EQ(Scalar::null(i32(Y)), Scalar::null(i32(Y)));
  EXPECT_NE(Scalar::from_i32(5), Scalar::from_i64(5));
  EXPECT_NE(Scalar::null(i32(Y)), Scalar::primitive(int32_t{0}, Y));
  EXPECT_NE(Scalar::from_f64(-0.0), Scalar::from_f64(0.0));
  EXPECT_EQ(Scalar::from_f64(std::numeric_limits<double>::quiet_NaN()),
            Scalar::from_f64(std::numeric_limits<double>::quiet_NaN()));
  // Equality and ordering part ways for variants: two variants of 1i32 are equal here, yet
  // `partial_cmp` calls them unordered. Code must not infer inequality from an unordered result.
  EXPECT_EQ(Scalar::variant(Scalar::from_i32(1)), Scalar::variant(Scalar::from_i32(1)));
  EXPECT_NE(Scalar::variant(Scalar::from_i32(1)), Scalar::variant(Scalar::from_i64(1)));

  // Decimals are equal by number, whatever width stores them.
  EXPECT_EQ(ScalarValue::decimal(int8_t{5}), ScalarValue::decimal(i256(5)));
  EXPECT_NE(text("ab"), bytes({'a', 'b'}));
  EXPECT_EQ(tuple({std::nullopt, pv(int32_t{1})}), tuple({std::nullopt, pv(int32_t{1})}));
  EXPECT_NE(tuple({std::nullopt}), tuple({pv(int32_t{1})}));
  EXPECT_NE(tuple({pv(int32_t{1})}), tuple({pv(int32_t{1}), pv(int32_t{1})}));
}

// The zero value is never null for these types, while the default value is null wherever the type
// is nullable. The rule applies at each level: for a nullable field b, the zero is an empty string
// and the default is null, but the enclosing non-nullable struct is a tuple in both.
TEST(ScalarZero, ZeroAndDefaultValues) {
  const DType s = strct({"a", "b"}, {i32(), utf8(Y)});
  EXPECT_EQ(ScalarValue::zero_value(s), tuple({pv(int32_t{0}), text("")}));
  EXPECT_EQ(ScalarValue::default_value(s), tuple({pv(int32_t{0}), std::nullopt}));
  EXPECT_EQ(ScalarValue::default_value(strct({"a"}, {i32()}, Y)), std::nullopt);
  EXPECT_EQ(ScalarValue::zero_value(DType::fixed_size_list(DType::boolean(N), 2, N)),
            tuple({ScalarValue::boolean(false), ScalarValue::boolean(false)}));
  // The list itself is not nullable, so its default keeps the fixed length of two and only the
  // elements become null.
  EXPECT_EQ(ScalarValue::default_value(DType::fixed_size_list(DType::boolean(Y), 2, N)), tuple({std::nullopt, std::nullopt}));
  // A variant's zero wraps a null scalar and is not itself null, even though this variant type is
  // nullable.
  EXPECT_EQ(ScalarValue::zero_value(DType::variant(Y)), ScalarValue::variant(Scalar()));
  EXPECT_EQ(ScalarValue::zero_value(DType::list(i32(), N)), tuple({}));
  EXPECT_EQ(ScalarValue::zero_value(DType::binary(N)), bytes({}));
  EXPECT_EQ(ScalarValue::zero_value(even_ext()), pv(int64_t{0}));
  EXPECT_EQ(ScalarValue::default_value(even_ext(i64(Y))), std::nullopt);

  // The zero of a decimal is stored in the width its precision selects.
  const ScalarValue dec = ScalarValue::zero_value(DType::decimal(DecimalDType(20, 2), N));
  // Twenty digits exceed the range of a 64-bit integer, which ends near 9.2 * 10^18, so 128 bits
  // are needed.
  EXPECT_EQ(dec.as_decimal().decimal_type(), DecimalType::I128);
  EXPECT_EQ(ScalarValue::zero_value(prim(PType::F32)).as_primitive().ptype(), PType::F32);

  // Zero and default scalars are valid scalars of their types.
  const DType types[] = {s, DType::fixed_size_list(i32(Y), 3, N), DType::decimal(DecimalDType(40, 5), N),
                         DType::variant(N), even_ext(), prim(PType::F16), DType::list(utf8(), Y)};
  // The list includes a decimal of 40 digits, beyond what 128 bits can hold, and an extension with
  // its own check, which 0 passes because it is even.
  for (const DType& t : types) {
    EXPECT_TRUE(Scalar::validate(t, Scalar::zero_value(t).value()).ok()) << t.to_string();
    EXPECT_TRUE(Scalar::validate(t, Scalar::default_value(t).value()).ok()) << t.to_string();
  }
}

TEST(ScalarZeroDeath, NullAndUnionHaveNoZero) {
  // A type without a zero ends the process with code 101, not with an error result. EXPECT_EXIT
  // runs the statement in a child process, so the remaining tests go on, and matches the pattern
  // against the child's stderr.
  EXPECT_EXIT(ScalarValue::zero_value(DType::null()), ::testing::ExitedWithCode(101),
              "^Other error: Null dtype has no zero value\n$");
  EXPECT_EXIT(ScalarValue::zero_value(DType::union_(N)), ::testing::ExitedWithCode(101),
              "^Other error: Union dtype has no zero value\n$");
}

// The answer has three states: a null scalar gives no answer at all. A null nested inside a list
// or struct gives false instead, since the outer value exists but is not all zeros.
TEST(ScalarZero, IsZero) {
  const DType fsl = DType::fixed_size_list(i32(Y), 2, N);
  const DType s = strct({"a", "b"}, {i32(), utf8(Y)});
  struct Case {
    const char* name;
    Scalar scalar;
    std::optional<bool> expected;
  };
  // Being zero is looser than being equal to zero: -0.0 counts as zero here although it does not
  // equal 0.0. A variant of a null counts too, which matches the zero value of variant types.
  const Case cases[] = {
      {"empty string", Scalar::from_str(""), true},
      {"string", Scalar::from_str("a"), false},
      {"null", Scalar::null(i32(Y)), std::nullopt},
      {"negative zero", Scalar::from_f64(-0.0), true},
      {"NaN", Scalar::from_f32(std::numeric_limits<float>::quiet_NaN()), false},
      {"false", Scalar::from_bool(false), true},
      {"decimal zero", Scalar::decimal(DecimalValue(int32_t{0}), DecimalDType(5, 2), N), true},
      {"empty list", Scalar::list(i32(), {}, N), true},
      {"fixed-size list with a null", ok(Scalar::try_new(fsl, tuple({pv(int32_t{0}), std::nullopt}))), false},
      {"fixed-size list of zeros", ok(Scalar::try_new(fsl, tuple({pv(int32_t{0}), pv(int32_t{0})}))), true},
      {"struct zero", Scalar::zero_value(s), true},
      {"struct default has a null field", Scalar::default_value(s), false},
      {"variant of a null", Scalar::variant(Scalar()), true},
      {"variant of a value", Scalar::variant(Scalar::from_i32(3)), false},
      {"extension", Scalar::extension(even_ext().as_extension(), Scalar::from_i64(0)), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.scalar.is_zero(), c.expected) << c.name;
}

}  // namespace
}  // namespace tarnel
