// A dictionary compared with a constant compares its values once and takes
// the results by code; it must agree row for row with comparing the decoded
// column, on either side of the operator, and keep null codes null.
#include <gtest/gtest.h>

#include "../struct/cast_compare_testing.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/dict/dict_compare.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

using namespace cast_compare_test;

constexpr Operator kComparisons[] = {Operator::Eq, Operator::NotEq, Operator::Gt,
                                     Operator::Gte, Operator::Lt,    Operator::Lte};

class DictCompare : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

// Each dictionary meets all six comparisons on both sides, since a constant on the left reverses
// the ordering ones. For the first case the rows are 10, 30, 20, 20, 10, 30: dict > 20 holds in
// rows 1 and 5, while 20 > dict holds in rows 0 and 4.
TEST_F(DictCompare, AgreesWithTheDecodedColumnOnEitherSide) {
  struct Case {
    const char* name;
    ArrayRef dict;
    Scalar constant;
  };
  // Nulls come from the codes in one case and from the values in another. In the last case nothing
  // is null, but the constant's nullable type must still carry into the result's type.
  const Case cases[] = {
      {"plain codes and values", *DictArray::try_new(prims<uint8_t>({0, 2, 1, 1, 0, 2}), prims<int32_t>({10, 20, 30})),
       Scalar::from_i32(20)},
      {"null codes", *DictArray::try_new(prims<uint8_t>({0, 2, std::nullopt, 1, 0}), prims<int32_t>({10, 20, 30})),
       Scalar::from_i32(20)},
      {"null values", *DictArray::try_new(prims<uint16_t>({1, 0, 2, 1}), prims<int32_t>({10, std::nullopt, 30})),
       Scalar::from_i32(10)},
      {"nullable constant", *DictArray::try_new(prims<uint8_t>({2, 1, 0}), prims<int32_t>({-5, 0, 5})),
       Scalar::from_i32(0).into_nullable()},
  };
  for (const Case& c : cases) {
    for (const Operator op : kComparisons) {
      ArrayRef constant = ConstantArray::make(c.constant, c.dict.len());
      for (const bool dict_left : {true, false}) {
        ArrayRef parent = dict_left ? compare_parent(c.dict, constant, op) : compare_parent(constant, c.dict, op);
        // The index says which child of the parent is the dictionary, so it has to follow the side
        // chosen above.
        auto answered = run_kernels(parent, dict_left ? 0 : 1, ctx);
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a good result.
        ASSERT_TRUE(answered.ok()) << c.name << ": " << answered.error().to_string();
        ASSERT_TRUE(answered->has_value()) << c.name;
        // Compared apart from the rows, because two columns can print the same rows and still
        // differ in nullability.
        EXPECT_EQ((*answered)->dtype(), parent.dtype()) << c.name;
        // The expected rows come from the same comparison over canonical children, so the
        // dictionary plays no part in them.
        EXPECT_EQ(rows(**answered, ctx), rows(over_canonical_children(parent, ctx), ctx))
            << c.name << " " << operator_symbol(op) << (dict_left ? " dict left" : " dict right");
      }
    }
  }
}

// The literal rows fix the outcome without relying on the decoded comparison: code 0 names 7 and
// gives true, the null code gives null, not false, and code 1 names 8 and gives false.
TEST_F(DictCompare, NullCodesStayNull) {
  ArrayRef dict = *DictArray::try_new(prims<uint8_t>({0, std::nullopt, 1}), prims<int32_t>({7, 8}));
  ArrayRef parent = compare_parent(dict, ConstantArray::make(Scalar::from_i32(7), 3), Operator::Eq);
  auto answered = run_kernels(parent, 0, ctx);
  ASSERT_TRUE(answered.ok() && answered->has_value());
  EXPECT_EQ(rows(**answered, ctx), (std::vector<std::string>{"true", "null", "false"}));
}

TEST_F(DictCompare, DeclinesWhatItCannotDoCheaply) {
  ArrayRef values = prims<int32_t>({1, 2, 3});
  // Fewer rows than values: comparing the values would do more work than the rows.
  ArrayRef short_codes = *DictArray::try_new(prims<uint8_t>({2, 0}), values);
  // Two codes over three values. Declining is a good result holding no array, so ok() is checked
  // before has_value().
  auto shorter = run_kernels(compare_parent(short_codes, ConstantArray::make(Scalar::from_i32(2), 2), Operator::Gt),
                             0, ctx);
  ASSERT_TRUE(shorter.ok());
  EXPECT_FALSE(shorter->has_value());
  // Three codes over three values is enough rows for the kernel, as the nullable constant case
  // above shows, so the two refusals that follow are due to the operand and to the operator.
  ArrayRef dict = *DictArray::try_new(prims<uint8_t>({2, 0, 1}), values);
  auto array_operand = run_kernels(compare_parent(dict, prims<int32_t>({3, 1, 0}), Operator::Eq), 0, ctx);
  ASSERT_TRUE(array_operand.ok());
  EXPECT_FALSE(array_operand->has_value());
  // The operand is a constant again; only Add, which is no comparison, stands in the way.
  auto arithmetic = run_kernels(compare_parent(dict, ConstantArray::make(Scalar::from_i32(1), 3), Operator::Add), 0, ctx);
  ASSERT_TRUE(arithmetic.ok());
  EXPECT_FALSE(arithmetic->has_value());
}

// Both answers follow from the operands' shape. The empty dictionary has fewer rows than values,
// which would otherwise make the kernel decline, so the empty case must be settled before that
// check.
TEST_F(DictCompare, EmptyAndNullOperandsAreAnsweredWithoutTheValues) {
  ArrayRef empty = *DictArray::try_new(prims<uint8_t>({}), prims<int32_t>({1}));
  auto none = run_kernels(compare_parent(empty, ConstantArray::make(Scalar::from_i32(1), 0), Operator::Eq), 0, ctx);
  ASSERT_TRUE(none.ok() && none->has_value());
  EXPECT_EQ((*none)->len(), 0u);
  EXPECT_EQ((*none)->dtype(), DType::boolean(Nullability::NonNullable));

  ArrayRef dict = *DictArray::try_new(prims<uint8_t>({0, 0}), prims<int32_t>({1}));
  // Comparing with null gives null in every row, so the result can be a constant array of the
  // dictionary's length. The constant's type has to be nullable to hold a null.
  ArrayRef null_constant = ConstantArray::make(Scalar::null(DType::primitive(PType::I32, Nullability::Nullable)), 2);
  auto nulls = run_kernels(compare_parent(dict, null_constant, Operator::Lt), 0, ctx);
  ASSERT_TRUE(nulls.ok() && nulls->has_value());
  // The encoding is checked as well as the rows: a dictionary of nulls would print the same two
  // rows.
  EXPECT_TRUE((*nulls)->is<Constant>());
  EXPECT_EQ(rows(**nulls, ctx), (std::vector<std::string>{"null", "null"}));
}

}  // namespace
}  // namespace tarnel
