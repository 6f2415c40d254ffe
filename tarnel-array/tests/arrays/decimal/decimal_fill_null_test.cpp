// The decimal encoding's fill-null kernel, reached through the kernels
// registered for ("tarnel.fill_null", "tarnel.decimal"), against a row-by-row
// fill; and the storage width of its result.
#include <gtest/gtest.h>

#include "../../scalar_fn/fns/binary/binary_test_util.hpp"
#include "../bool/zip_fill_null_between_oracles.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"

namespace tarnel {
namespace {

// Values of storage T with nulls where `valid` is false; the validity is always an array.
template <DecimalNative T>
ArrayRef decimal_column(std::vector<T> values, const test::Bools& valid, DecimalDType dd) {
  return DecimalArray::make<T>(Buffer<T>::copy_from(std::span<const T>(values)), dd,
                               Validity::from_array(test::bool_column(valid)));
}

class DecimalFillNull : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

// The result's width depends on the fill's number, not on the width the fill was given in. The
// storage grows only when that number does not fit.
TEST_F(DecimalFillNull, MatchesARowByRowFillAndWidensOnlyWhenNeeded) {
  const DecimalDType d10(10, 0);
  const DecimalDType d76(76, 0);
  // Rows 1 and 3 are null and take the fill, while rows 0 and 2 must keep their own numbers
  // through any widening.
  const test::Bools some_null{true, false, true, false};
  struct Case {
    const char* name;
    ArrayRef input;
    Scalar fill;
    DecimalType storage;  // of the result
  };
  // 100 given as __int128 fits int8_t and leaves I8 alone, while 1000 is above 127 and needs I16.
  // The -1 must stay -1 in 64 bits, where copying its byte without the sign would give 255. 2^130
  // is beyond i128 and forces I256, but -9 given as i256 does not. The last input has no null to
  // fill and keeps its numbers and its storage.
  const Case cases[] = {
      {"a wide fill that fits keeps the storage", decimal_column<int8_t>({1, 0, -3, 0}, some_null, d10),
       Scalar::decimal(DecimalValue(__int128{100}), d10, Nullability::NonNullable), DecimalType::I8},
      {"a fill outside the storage widens it", decimal_column<int8_t>({1, 0, -3, 0}, some_null, d10),
       Scalar::decimal(DecimalValue(int16_t{1000}), d10, Nullability::NonNullable), DecimalType::I16},
      {"a narrow fill is sign-extended", decimal_column<int64_t>({1LL << 33, 0, -7, 0}, some_null, d10),
       Scalar::decimal(DecimalValue(int8_t{-1}), d10, Nullability::Nullable), DecimalType::I64},
      {"i128 storage and an i256 fill beyond it", decimal_column<__int128>({5, 0, -5, 0}, some_null, d76),
       Scalar::decimal(DecimalValue(i256(1) << 130), d76, Nullability::NonNullable), DecimalType::I256},
      {"i128 storage and an i256 fill within it", decimal_column<__int128>({5, 0, -5, 0}, some_null, d76),
       Scalar::decimal(DecimalValue(i256(-9)), d76, Nullability::NonNullable), DecimalType::I128},
      {"a validity without null rows", decimal_column<int32_t>({4, 5}, {true, true}, d10),
       Scalar::decimal(DecimalValue(int32_t{0}), d10, Nullability::NonNullable), DecimalType::I32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the kernel runs, so the check at the end of the loop can detect a fill written
    // into the input's own buffer.
    const test::Rows before = test::rows_of(c.input, ctx);
    const ArrayRef parent =
        test::parent_of(make_scalar_fn<FillNullFn>(), {c.input, ConstantArray::make(c.fill, c.input.len())});
    const TarnelResult<std::optional<ArrayRef>> answer = test::run_kernels(parent, ctx);
    test::expect_rows(answer, parent, test::fill_null_rows(c.input, c.fill, ctx), ctx);
    // The checks below dereference the answer, so a failed or declined case moves on to the next
    // one.
    if (!answer.ok() || !answer->has_value()) continue;
    EXPECT_EQ((*answer)->data<Decimal>().values_type, c.storage);
    // No null is left after the fill, so the fill's dtype alone decides the validity: a nullable
    // fill gives AllValid, another gives NonNullable, although the input was nullable.
    EXPECT_EQ((*answer)->validity()->kind(), c.fill.dtype().is_nullable() ? Validity::Kind::AllValid
                                                                            : Validity::Kind::NonNullable);
    EXPECT_EQ(test::rows_of(c.input, ctx), before) << "the input was written to";
  }
}

TEST_F(DecimalFillNull, ReadsAValidityThatStartsInsideAByte) {
  // Bits 3 to 9 remain: true, false, false, true, true, false, true. Rows 1, 2 and 5 are therefore
  // null and the result is 1, -99, -99, 4, 5, -99, 7. Reading from bit 0 instead would fill rows
  // 2, 4 and 5.
  const ArrayRef valid = test::bool_column({true, true, false, true, false, false, true, true, false, true})
                             .slice(3, 10)
                             .value();
  const ArrayRef input = DecimalArray::make<int16_t>(Buffer<int16_t>::copy_from({1, 2, 3, 4, 5, 6, 7}),
                                                     DecimalDType(4, 1), Validity::from_array(valid));
  const Scalar fill = Scalar::decimal(DecimalValue(int16_t{-99}), DecimalDType(4, 1), Nullability::NonNullable);
  const ArrayRef parent = test::parent_of(make_scalar_fn<FillNullFn>(), {input, ConstantArray::make(fill, 7)});
  test::expect_rows(test::run_kernels(parent, ctx), parent, test::fill_null_rows(input, fill, ctx), ctx);
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// Starts from a lazy fill and lets the executor find the kernel. The null at row 1 becomes -1,
// giving 100, -1, 300.
TEST(DecimalFillNullExecution, TheExecutorReachesTheKernel) {
  ExecutionCtx ctx{array_library_session()};
  const DecimalDType dd(6, 2);
  const ArrayRef input = decimal_column<int32_t>({100, 0, 300}, {true, false, true}, dd);
  const Scalar fill = Scalar::decimal(DecimalValue(int32_t{-1}), dd, Nullability::NonNullable);
  const ArrayRef lazy = fill_null_array(input, fill, &ctx.session()).value();
  const ArrayRef result = execute_until_canonical(lazy, ctx).value();
  // Matching rows could also come from another encoding, so the result is checked to be a decimal
  // array.
  EXPECT_TRUE(result.is<Decimal>());
  EXPECT_EQ(test::rows_of(result, ctx), test::fill_null_rows(input, fill, ctx));
}

}  // namespace
}  // namespace tarnel
