// Comparison of offset arrays with constants.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "varbin_fixtures.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::ints;
using Bools = std::vector<std::optional<bool>>;

// Compares offset arrays with constants and with other arrays through the kernels that the lazy
// comparison finds for its offset-array child. step builds the lazy comparison and returns the
// kernel's optional answer; compare goes on to require a boolean array and reads its rows. A
// constant is compared at once, another offset array is declined, and a view array leads to a new
// lazy comparison over views. Null rows stay null under every operator tried.
const DType kUtf8 = DType::utf8(Nullability::NonNullable);
const DType kUtf8Null = DType::utf8(Nullability::Nullable);

// The nullability changes only the type of the constant; its value is present either way.
ArrayRef utf8_constant(std::string_view text, uint64_t len, Nullability n = Nullability::NonNullable) {
  Scalar s = Scalar::from_str(text);
  if (n == Nullability::Nullable) s = std::move(s).into_nullable();
  return ConstantArray::make(std::move(s), len);
}

// Reads row by row through scalars, so null, false and true stay three distinct outcomes.
Bools bools_of(const ArrayRef& a) {
  Bools out;
  for (uint64_t i = 0; i < a.len(); ++i) {
    Scalar s = a.scalar_at(i, test::LibraryCtx()).value();
    out.push_back(s.is_null() ? std::nullopt : std::optional<bool>(*s.as_bool().value()));
  }
  return out;
}

class VarBinCompare : public ::testing::Test {
 protected:
  // What the executor gets for the lazy `a op rhs` from the kernels of the
  // comparison over the offset array (with `a` on the right when `mirrored`).
  TarnelResult<std::optional<ArrayRef>> step(const VarBinArray& a, const ArrayRef& rhs, CompareOperator op,
                                             bool mirrored = false) {
    // Swapping the operands needs the mirrored operator: `a < rhs` becomes `rhs > a`. The expected
    // rows are therefore the same on either side.
    const Operator binary = to_operator(mirrored ? mirror(op) : op);
    TN_ASSIGN_OR_RETURN(ArrayRef parent, mirrored ? binary_array(rhs, a.array(), binary)
                                                  : binary_array(a.array(), rhs, binary));
    // The slot that holds the offset array. The kernels are looked up for this child, so it has to
    // follow the swap.
    const size_t side = mirrored ? 1 : 0;
    return KernelSession::lookup_execute_parent(parent, parent.slots()[side], side, snapshot, ctx);
  }
  // Only for operands that the kernel answers at once. Tests that expect a decline, an error or a
  // lazy result call step instead.
  Bools compare(const VarBinArray& a, const ArrayRef& rhs, CompareOperator op) {
    auto result = step(a, rhs, op);
    EXPECT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_TRUE(result->has_value());
    EXPECT_TRUE((**result).is<Bool>()) << (**result).encoding_id();
    return bools_of(**result);
  }
  ExecutionCtx ctx{array_library_session()};
  ExecuteParentSnapshot snapshot = KernelSession().kernels.execute_parent_snapshot();
};

TEST_F(VarBinCompare, AgainstTheEmptyValue) {
  VarBinArray a = test::varbin({"", "a", std::nullopt}, kUtf8Null);
  ArrayRef empty = utf8_constant("", 3);
  // No value sorts below the empty one, so Gte holds for every non-null row and Lt for none, while
  // Gt equals NotEq and Lte equals Eq. Whether a row is empty thus settles all six operators.
  const std::pair<CompareOperator, Bools> cases[] = {
      {CompareOperator::Eq, {true, false, std::nullopt}},  {CompareOperator::NotEq, {false, true, std::nullopt}},
      {CompareOperator::Gt, {false, true, std::nullopt}},  {CompareOperator::Lte, {true, false, std::nullopt}},
      {CompareOperator::Gte, {true, true, std::nullopt}},  {CompareOperator::Lt, {false, false, std::nullopt}},
  };
  for (const auto& [op, expected] : cases) EXPECT_EQ(compare(a, empty, op), expected) << compare_symbol(op);
}

TEST_F(VarBinCompare, ResultNullability) {
  VarBinArray a = test::varbin({"", "x"}, kUtf8);
  // The constant's nullable type alone makes the result nullable. No row is null, so its validity
  // is AllValid.
  auto nullable = step(a, utf8_constant("", 2, Nullability::Nullable), CompareOperator::Eq);
  EXPECT_TRUE((**nullable).dtype().is_nullable());
  EXPECT_EQ((**nullable).validity()->kind(), Validity::Kind::AllValid);
  auto plain = step(a, utf8_constant("", 2), CompareOperator::Eq);
  EXPECT_FALSE((**plain).dtype().is_nullable());
}

TEST_F(VarBinCompare, EmptyRowBitsAcrossWordsAndOffsetTypes) {
  // The counts lie around the 64-bit word boundary, and 130 fills two words and leaves two bits
  // for a third.
  for (uint64_t rows : {1u, 63u, 64u, 65u, 130u}) {
    test::Strings values;
    Bools expected;
    for (uint64_t i = 0; i < rows; ++i) {
      values.emplace_back(i % 3 == 0 ? "" : "v");
      // A period of 3 does not divide 64, so the pattern starts differently in each word: row 64
      // is 1 modulo 3 and row 128 is 2. A word written in the wrong place would show.
      expected.emplace_back(i % 3 == 0);
    }
    // The longest column has 86 one-byte values among its 130 rows, so its last offset, 86, still
    // fits int8_t.
    const VarBinArray each[] = {test::varbin<uint8_t>(values, kUtf8), test::varbin<uint16_t>(values, kUtf8),
                                test::varbin<uint32_t>(values, kUtf8), test::varbin<uint64_t>(values, kUtf8),
                                test::varbin<int8_t>(values, kUtf8), test::varbin<int16_t>(values, kUtf8),
                                test::varbin<int32_t>(values, kUtf8), test::varbin<int64_t>(values, kUtf8)};
    for (const VarBinArray& a : each) EXPECT_EQ(compare(a, utf8_constant("", rows), CompareOperator::Eq), expected);
  }
  // A sliced array: offsets need not start at 0.
  VarBinArray sliced = VarBinArray::make(ints<int32_t>({5, 5, 8}), test::buffer_of("0123456789"), kUtf8,
                                         Validity::non_nullable());
  // Row 0 spans 5..5 and is empty, row 1 spans 5..8. Emptiness comes from neighbouring offsets
  // being equal, not from an offset being 0.
  EXPECT_EQ(compare(sliced, utf8_constant("", 2), CompareOperator::Eq), (Bools{true, false}));
}

TEST_F(VarBinCompare, ByteWiseOrderAgainstAValue) {
  VarBinArray a = test::varbin({"a", "abc", "b"}, kUtf8);
  // "a" is a prefix of "ab" and sorts before it; "abc" extends it and sorts after, as does "b".
  EXPECT_EQ(compare(a, utf8_constant("ab", 3), CompareOperator::Gt), (Bools{false, true, true}));
  EXPECT_EQ(compare(a, utf8_constant("ab", 3), CompareOperator::Lte), (Bools{true, false, false}));
  EXPECT_EQ(compare(a, utf8_constant("abc", 3), CompareOperator::Eq), (Bools{false, true, false}));
  VarBinArray with_null = test::varbin({"zz", std::nullopt}, kUtf8Null);
  EXPECT_EQ(compare(with_null, utf8_constant("ab", 2), CompareOperator::NotEq), (Bools{true, std::nullopt}));
}

// Operands of another type than the array's: a lazy comparison refuses them
// when it is built, so only the kernel itself meets them.
TEST_F(VarBinCompare, OperandKinds) {
  VarBinArray a = test::varbin({"a", ""}, kUtf8);
  // Calls the array's own compare, with no lazy parent in between to check the operand types.
  const auto direct = [&](const ArrayRef& rhs) -> Bools {
    auto result = a.compare(rhs, CompareOperator::Eq, ctx);
    EXPECT_TRUE(result.ok() && result->has_value());
    return result.ok() && result->has_value() ? bools_of(**result) : Bools{};
  };
  // An empty binary constant is accepted against a Utf8 array, since being empty does not depend
  // on the type of the bytes.
  ArrayRef empty_binary = ConstantArray::make(*Scalar::try_new(DType::binary(Nullability::NonNullable),
                                                               ScalarValue::binary(ByteBuffer())), 2);
  EXPECT_EQ(direct(empty_binary), (Bools{false, true}));
  ArrayRef binary = ConstantArray::make(*Scalar::try_new(DType::binary(Nullability::NonNullable),
                                                         ScalarValue::binary(test::buffer_of("a"))), 2);
  // With a non-empty constant the bytes must be compared, and there the difference between Utf8
  // and Binary is an error.
  EXPECT_EQ(a.compare(binary, CompareOperator::Eq, ctx).error().to_string(),
            "Other error: Failed to compare VarBin array: Invalid argument error: Invalid comparison operation: "
            "Utf8 = Binary");
  EXPECT_EQ(a.compare(ConstantArray::make(Scalar::from_i32(1), 2), CompareOperator::Eq, ctx).error().to_string(),
            "Other error: VarBinArray can only have type of Binary or Utf8");
  // The adaptor answers a null constant itself; the kernel would stop on one.
  EXPECT_STOPS((void)a.compare(ConstantArray::make(Scalar::null(kUtf8Null), 2), CompareOperator::Eq, ctx),
               "Assertion failed error: RHS should not be null");
}

// Against an operand that is no constant: another offset array is declined,
// anything else meets this array's view form in a new lazy comparison, on
// either side of the operator.
TEST_F(VarBinCompare, OtherOperandsMeetTheViewForm) {
  VarBinArray a = test::varbin({"a", "b", std::nullopt}, kUtf8Null);
  // Declined from both sides, so an offset array on the right is not converted on behalf of one on
  // the left or the other way round.
  EXPECT_FALSE(step(a, test::varbin({"a", "c", "d"}, kUtf8).array(), CompareOperator::Eq)->has_value());
  EXPECT_FALSE(step(a, test::varbin({"a", "c", "d"}, kUtf8).array(), CompareOperator::Eq, true)->has_value());

  TarnelResult<VarBinViewArray> views = to_varbinview(test::varbin({"a", "c", "a"}, kUtf8).array(), ctx);
  ASSERT_TRUE(views.ok()) << views.error().to_string();
  const ArrayRef other = views->array();
  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "offset array on the right" : "offset array on the left");
    // When mirrored, the parent handed to the kernel reads `other > a`, which asks the same
    // question as `a < other`.
    auto lazy = step(a, other, CompareOperator::Lt, mirrored);
    ASSERT_TRUE(lazy.ok()) << lazy.error().to_string();
    ASSERT_TRUE(lazy->has_value());
    const ArrayRef& compared = **lazy;
    ASSERT_TRUE(compared.is<ScalarFn>()) << compared.encoding_id();
    // The converted array is in slot 0 even when it came from the right. The kernel has turned the
    // comparison round, and the operator must turn with it for the rows below to hold.
    EXPECT_TRUE(compared.slots()[0].is<VarBinView>());
    // The other operand is reused as it is, not converted or copied.
    EXPECT_TRUE(compared.slots()[1].ptr_eq(other));
    TarnelResult<ArrayRef> done = execute_until_canonical(compared, ctx);
    ASSERT_TRUE(done.ok()) << done.error().to_string();
    // "a" < "a" is false, "b" < "c" is true, and the null row stays null.
    EXPECT_EQ(bools_of(*done), (Bools{false, true, std::nullopt}));
  }
}

}  // namespace
}  // namespace tarnel
