// What is particular to sparse arrays: the constructors' checks, the forms
// the kernels answer with, the choices of the encoder and the guards of the
// expansion.
#include <bit>
#include <limits>

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/fns/sum.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/decimal/decimal.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/utils/debug.hpp>

#include "sparse_test_env.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/sparse/sparse_compress.hpp"

namespace tarnel {
namespace {

using namespace sparse_testing;

// Pins down which form, rows or error sparse operations answer with. Many tests are tables of
// named cases walked under SCOPED_TRACE, so that a failure names its case. Rows are mostly
// compared as text, because equal rows can come in different encodings; where the form matters,
// the encoding id is checked beside them. The later tests cover the encoder, the expansion to
// canonical form and the estimates and child compressors of the cascade.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

// Each case breaks one precondition of try_new: values and fill share a dtype, nullability
// included; there is at least one patch; patches do not outnumber rows; indices lie below the
// length; indices are non-nullable unsigned integers. As many patches as rows is allowed, as
// FunctionsOfTheFillValue shows.
TEST(SparseArray, ConstructionChecks) {
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"nullability differs", SparseArray::try_new(prim<uint32_t>({1}), prim<int32_t>({1}), 4,
                                                   Scalar::null(kI32.as_nullable())),
       "sparse values dtype i32 must match fill value dtype i32?"},
      {"no patch", SparseArray::try_new(prim<uint32_t>({}), prim<int32_t>({}), 4, Scalar::from_i32(0)),
       "Patch indices must not be empty"},
      {"more patches than rows", SparseArray::try_new(prim<uint32_t>({0, 1, 2}), prim<int32_t>({1, 2, 3}), 2,
                                                      Scalar::from_i32(0)),
       "Patch indices must be shorter than the array length"},
      {"an index at the length", SparseArray::try_new(prim<uint32_t>({4}), prim<int32_t>({1}), 4, Scalar::from_i32(0)),
       "Patch indices 4, offset 0 are longer than the array length 4"},
      {"signed indices", SparseArray::try_new(prim<int32_t>({1}), prim<int32_t>({1}), 4, Scalar::from_i32(0)),
       "Patch indices must be non-nullable unsigned integers"},
      {"nullable indices", SparseArray::try_new(nullable<uint32_t>({1}), prim<int32_t>({1}), 4, Scalar::from_i32(0)),
       "Patch indices must be non-nullable unsigned integers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The error is read on the next line, so an unexpected success has to end the test here.
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
}

// Parts checked together: the fill value's type before the patches' length.
TEST(SparseArray, PartsCheckTheFillTypeFirst) {
  const ArrayRef array = sparse(prim<uint32_t>({1, 3}), prim<int32_t>({5, 6}), 5, Scalar::from_i32(0));
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  // Type and length are both wrong here, 6 being claimed for an array of 5 rows, and the type is
  // what gets reported.
  const TarnelResult<void> both = Sparse::validate(array.data<Sparse>(), i64, 6, array.slots());
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().to_string(), "Other error: fill value dtype i32 does not match array dtype i64");
  // With the right type, validation gets as far as the length.
  const TarnelResult<void> length = Sparse::validate(array.data<Sparse>(), kI32, 6, array.slots());
  ASSERT_FALSE(length.ok());
  EXPECT_EQ(length.error().to_string(), "Other error: patches length 5 does not match array length 6");
}

TEST(SparseArray, RecordOperations) {
  // Row 1 is patched with 5 and row 3 with a null, over a null fill, so row 1 is the only valid
  // row. The validity checked below has true there alone.
  const ArrayRef array =
      sparse(prim<uint32_t>({1, 3}), nullable<int32_t>({5, std::nullopt}), 5, Scalar::null(kI32.as_nullable()));
  EXPECT_EQ(array.children().size(), 2u);
  EXPECT_EQ(array.child_name(0), "patch_indices");
  EXPECT_EQ(array.child_name(1), "patch_values");
  // The validity stays sparse: a boolean sparse array over the same indices.
  const Validity validity = *array.validity();
  ASSERT_TRUE(validity.is_array());
  EXPECT_TRUE(validity.array().is<Sparse>());
  EXPECT_EQ(canonical_rows(validity.array()), (std::vector<std::string>{"false", "true", "false", "false", "false"}));
  std::string metadata;
  Sparse::fmt_metadata(array.data<Sparse>(), metadata);
  EXPECT_EQ(metadata, "fill_value: null");
  EXPECT_EQ(to_debug_string(array.data<Sparse>()),
            "SparseData { array_len: 5, patches_data: PatchesData { offset: 0, offset_within_chunk: None }, "
            "fill_value: Scalar { dtype: Primitive(I32, Nullable), value: None } }");
  // The fill value is a sparse array's one buffer, so an empty buffer list is refused.
  EXPECT_FALSE(Sparse::with_buffers(array.data<Sparse>(), array, {}).ok());
  // Same indices and same patches, with a fill of 0 where array has null: equality has to take the
  // fill value into account.
  const ArrayRef other = sparse(prim<uint32_t>({1, 3}), nullable<int32_t>({5, std::nullopt}), 5,
                                *Scalar::from_i32(0).cast(kI32.as_nullable()));
  EXPECT_TRUE(array.array_eq(array, EqPrecision::Value));
  EXPECT_FALSE(array.array_eq(other, EqPrecision::Value));
}

// Its execute step meets only sparse arrays; another one stops with the
// report every encoding's execute gives.
TEST(SparseArrayDeathTest, ExecuteOfAnotherEncodingStops) {
  // The threadsafe style runs the test binary anew for the dying process and does not merely fork,
  // which matters once a process has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_STOPS(
      {
        ExecutionCtx ctx(session());
        (void)Sparse::execute(prim<int32_t>({1}), ctx);
      },
      "Failed to downcast array for execute:\n  Other error: Failed to downcast array for execute");
}

// Patches sit at rows 2, 3 and 7 of ten. slice and take return the patch values when every result
// row is patched, while filter has no such shortcut and stays sparse. The slice from 1 to 4 also
// shows the renumbering: patches 2 and 3 land on rows 1 and 2.
TEST(SparseKernels, SelectionsAnswerTheCheapestForm) {
  ExecutionCtx ctx(session());
  const ArrayRef array = sparse(prim<uint32_t>({2, 3, 7}), prim<int32_t>({1, 2, 3}), 10, Scalar::from_i32(0));
  const SparseArray view = *SparseArray::from_array(array);
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    Id encoding;
    std::vector<std::string> rows;
  } cases[] = {
      {"a slice without patches", view.slice(4, 6, ctx), Constant::id(), {"0i32", "0i32"}},
      {"a slice of patched rows only", view.slice(2, 4, ctx), Primitive::id(), {"1i32", "2i32"}},
      {"a slice of both", view.slice(1, 4, ctx), Sparse::id(), {"0i32", "1i32", "2i32"}},
      {"a filter of patched rows only", view.filter(Mask::from_indices(10, {2, 7}), ctx), Sparse::id(),
       {"1i32", "3i32"}},
      {"a filter of unpatched rows only", view.filter(Mask::from_indices(10, {0, 9}), ctx), Constant::id(),
       {"0i32", "0i32"}},
      {"a take of unpatched rows", view.take(prim<uint8_t>({0, 5}), ctx), Constant::id(), {"0i32", "0i32"}},
      // Every taken row patched: the taken patch values themselves (a lazy take).
      {"a take of patched rows", view.take(prim<uint8_t>({7, 2}), ctx), Dict::id(), {"3i32", "1i32"}},
      {"a null code over a valid fill", view.take(nullable<uint8_t>({std::nullopt, 5, 3}), ctx), Sparse::id(),
       {"null", "0i32", "2i32"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.result.ok()) << c.result.error().to_string();
    // The rows alone would not tell a constant from a sparse array with the same content, so the
    // form is checked separately.
    EXPECT_EQ(c.result->encoding_id(), c.encoding);
    EXPECT_EQ(rows_of(*c.result), c.rows);
  }
}

// A code past the rows is an error, not a row of the fill value; so is a negative one.
TEST(SparseKernels, TakeRefusesCodesPastTheRows) {
  ExecutionCtx ctx(session());
  const SparseArray view =
      *SparseArray::from_array(sparse(prim<uint32_t>({2}), prim<int32_t>({1}), 4, Scalar::from_i32(0)));
  // Code 1 is a good one and 4 is the first past the four rows: one bad code fails the whole take.
  EXPECT_FALSE(view.take(prim<uint8_t>({1, 4}), ctx).ok());
  EXPECT_FALSE(view.take(prim<int8_t>({-1}), ctx).ok());
  // A null code names no row and is accepted, and 3 is the last row that exists.
  EXPECT_TRUE(view.take(nullable<uint8_t>({std::nullopt, 3}), ctx).ok());
}

TEST(SparseKernels, FunctionsOfTheFillValue) {
  ExecutionCtx ctx(session());
  const ArrayRef array = sparse(prim<uint32_t>({1}), prim<int32_t>({9}), 3, Scalar::from_i32(2));
  // A null constant operand makes every row null without reading the patches.
  const ArrayRef null_operand = ConstantArray::make(Scalar::null(kI32.as_nullable()), 3);
  // The comparison is built first and executed here, as far as a columnar result.
  const ArrayRef compared = *execute_until_columnar(*binary_array(array, null_operand, Operator::Eq), ctx);
  EXPECT_EQ(rows_of(compared), (std::vector<std::string>{"null", "null", "null"}));
  // A cast to the array's own type is the array itself.
  const ArrayRef same = *array.cast(kI32);
  // Identity is tested, not equality: no new array may be built for this cast.
  EXPECT_TRUE(same.ptr_eq(array));
  // Every row patched: a null fill never shows, so a cast to a non-nullable type succeeds.
  const DType nullable_i32 = kI32.as_nullable();
  // Two patches on two rows take the branch of sparse_cast that skips casting the fill. A null
  // cast to a non-nullable i64 would otherwise be needed.
  const ArrayRef covered = sparse(prim<uint32_t>({0, 1}), nullable<int32_t>({1, 2}), 2, Scalar::null(nullable_i32));
  const TarnelResult<ArrayRef> narrowed = covered.cast(DType::primitive(PType::I64, Nullability::NonNullable));
  ASSERT_TRUE(narrowed.ok()) << narrowed.error().to_string();
  EXPECT_EQ(canonical_rows(*narrowed), (std::vector<std::string>{"1i64", "2i64"}));
}

TEST(SparseAggregates, SumOverflowOfTheFillIsANullSum) {
  ExecutionCtx ctx(session());
  // The fill covers four rows, and 4 * 2^62 = 2^64 is beyond int64_t. Adding the patch of -1 does
  // not bring it back into range, so the sum is null and not a wrapped number.
  const ArrayRef array = sparse(prim<uint32_t>({0}), prim<int64_t>({-1}), 5, Scalar::from_i64(int64_t{1} << 62));
  EXPECT_TRUE(sum(array, ctx)->is_null());
  // Three rows of fill and one patch: 3 * 100 + 200 = 500. That does not fit the column's u8, and
  // the sum is reported as u64.
  const ArrayRef small = sparse(prim<uint32_t>({0}), prim<uint8_t>({200}), 4, Scalar::from_u8(100));
  EXPECT_EQ(sum(small, ctx)->to_string(), "500u64");
}

// Covers how the encoder settles on a fill value. A given fill is used unless more than 90 % of
// the rows are null, in which case null takes its place; without one, the most frequent value is
// chosen. When no patch would remain, the result is a constant.
TEST(SparseEncode, ChoosesTheForm) {
  ExecutionCtx ctx(session());
  const DType nullable_i32 = kI32.as_nullable();
  // Nine nulls in ten rows are exactly 90 %, which is not yet enough for a null fill. The one
  // valid row equals the given fill of 3, so the nulls become the patches.
  std::vector<std::optional<int32_t>> ninety(10, std::nullopt);
  ninety[4] = 3;
  std::vector<std::optional<int32_t>> ninety_one(100, std::nullopt);
  // Rows 0, 10, up to 80 are valid, 9 of 100, so 91 % are null. The given fill of 3 is passed over
  // for null, and the indices come out as U32 where the other sparse cases have U64.
  for (int i = 0; i < 9; ++i) ninety_one[static_cast<size_t>(i * 10)] = i;
  // Builds a nullable column from optionals. A null row still needs a number in the data, and the
  // 0 stored there never shows because the validity marks the row as null.
  const auto column = [](const std::vector<std::optional<int32_t>>& rows) {
    std::vector<int32_t> data;
    std::unique_ptr<bool[]> valid(new bool[rows.size()]);
    for (size_t i = 0; i < rows.size(); ++i) {
      data.push_back(rows[i].value_or(0));
      valid[i] = rows[i].has_value();
    }
    const ArrayRef validity =
        BoolArray::from_bools(std::span<const bool>(valid.get(), rows.size()), Validity::non_nullable()).into_array();
    return PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(data), Validity::from_array(validity))
        .into_array();
  };
  const struct {
    const char* name;
    ArrayRef array;
    std::optional<Scalar> fill;
    Id encoding;
    std::string fill_text;
    std::optional<PType> indices;
  } cases[] = {
      {"without a fill, the most frequent value", prim<int32_t>({1, 1, 2, 3}), std::nullopt, Sparse::id(), "1i32",
       PType::U64},
      {"without a fill, of two equally frequent values the one seen first", prim<int32_t>({2, 1, 1, 2, 3}),
       std::nullopt, Sparse::id(), "2i32", PType::U64},
      {"every row equal to the fill", prim<int32_t>({4, 4}), Scalar::from_i32(4), Constant::id(), "", std::nullopt},
      {"exactly 90 % null", column(ninety), *Scalar::from_i32(3).cast(nullable_i32), Sparse::id(), "3i32",
       PType::U64},
      {"more than 90 % null", column(ninety_one), Scalar::from_i32(3), Sparse::id(), "null", PType::U32},
      {"no valid row", column({std::nullopt, std::nullopt}), Scalar::from_i32(3), Constant::id(), "", std::nullopt},
      {"a non-nullable fill for a nullable column", column({1, std::nullopt, 2, 2}), Scalar::from_i32(2),
       Sparse::id(), "2i32", PType::U64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> encoded = sparse_encode(c.array, c.fill, ctx);
    ASSERT_TRUE(encoded.ok()) << encoded.error().to_string();
    EXPECT_EQ(encoded->encoding_id(), c.encoding);
    // Whatever form is chosen, the rows must read back as those of the input.
    EXPECT_EQ(rows_of(*encoded), rows_of(c.array));
    // Cases without an index type expect a constant, which has no sparse view to look into.
    if (!c.indices) continue;
    const SparseArray view = *SparseArray::from_array(*encoded);
    EXPECT_EQ(view.fill_value().to_string(), c.fill_text);
    // The fill takes over the column's dtype, nullability included, also when the caller passed a
    // non-nullable fill for a nullable column.
    EXPECT_EQ(view.fill_value().dtype(), c.array.dtype());
    EXPECT_EQ(view.patches().indices_ptype(), *c.indices);
  }
  // An i64 fill is not converted for an i32 column, even though the value 1 would fit.
  const TarnelResult<ArrayRef> wrong_type =
      sparse_encode(prim<int32_t>({1, 2}), Scalar::from_i64(1), ctx);
  ASSERT_FALSE(wrong_type.ok());
  EXPECT_TRUE(has(wrong_type.error().to_string(), "Array and fill value types must have the same base type"));
  // The base type matches here, but a non-nullable column cannot hold a null fill.
  EXPECT_FALSE(sparse_encode(prim<int32_t>({1, 2}), Scalar::null(nullable_i32), ctx).ok());
}

// A fixed-size-list column whose element count overflows is an error, not a stop.
TEST(SparseExpand, FixedSizeListElementCountIsChecked) {
  ExecutionCtx ctx(session());
  // One list of four elements, which serves both as the only patch and, read back as a scalar, as
  // the fill value.
  const ArrayRef list = *FixedSizeListArray::try_new(prim<int32_t>({1, 2, 3, 4}), 4, Validity::non_nullable(), 1);
  const Scalar fill = *list.scalar_at(0, ctx);
  // Nearly 2^63 rows of four elements each come to about 2^65 elements, more than uint64_t can
  // count. Since the sparse form stores a single patch, building it costs almost nothing, and the
  // overflow shows up only on expansion.
  const ArrayRef huge = sparse(prim<uint64_t>({0}), list, std::numeric_limits<uint64_t>::max() / 2, fill);
  const TarnelResult<ArrayRef> expanded = execute_until_canonical(huge, ctx);
  ASSERT_FALSE(expanded.ok());
  EXPECT_TRUE(has(expanded.error().to_string(), "overflow the element count")) << expanded.error().to_string();
}

// The fill value is copied as a bit pattern: negative zero and a NaN with a
// payload survive into every unpatched row, the half float as its own bits.
TEST(SparseExpand, FloatFillsKeepTheirBits) {
  ExecutionCtx ctx(session());
  // Returns the bits of all three rows: fill, patch, fill. Comparing floats as numbers would miss
  // the point, since a NaN does not equal itself and -0.0 equals 0.0. Bits cannot be deduced from
  // the arguments, hence the explicit operator() calls below.
  const auto unpatched_bits = [&]<class T, class Bits>(T fill, T patch) {
    const ArrayRef array = sparse(prim<uint32_t>({1}), prim<T>({patch}), 3, Scalar::from(fill));
    const TarnelResult<ArrayRef> expanded = execute_until_canonical(array, ctx);
    EXPECT_TRUE(expanded.ok()) << expanded.error().to_string();
    const std::span<const T> rows = PrimitiveArray::from_array(*expanded)->template as_slice<T>();
    std::vector<Bits> out;
    for (const T row : rows) out.push_back(std::bit_cast<Bits>(row));
    return out;
  };
  const double nan_payload = std::bit_cast<double>(uint64_t{0x7ff8'0000'dead'beefULL});
  EXPECT_EQ((unpatched_bits.operator()<double, uint64_t>(nan_payload, 1.0)),
            (std::vector<uint64_t>{0x7ff8'0000'dead'beefULL, std::bit_cast<uint64_t>(1.0), 0x7ff8'0000'dead'beefULL}));
  EXPECT_EQ((unpatched_bits.operator()<float, uint32_t>(-0.0F, 2.0F)),
            (std::vector<uint32_t>{0x8000'0000U, std::bit_cast<uint32_t>(2.0F), 0x8000'0000U}));
  // Both half floats are made from raw bits, so no conversion from a wider float can alter them on
  // the way in.
  EXPECT_EQ((unpatched_bits.operator()<f16, uint16_t>(f16::from_bits(0x7e01), f16::from_bits(0x3c00))),
            (std::vector<uint16_t>{0x7e01, 0x3c00, 0x7e01}));
}

// Which rows are valid, and the result's nullability, follow from the fill
// value and the patch values alone.
TEST(SparseExpand, PrimitiveValidityOfFillAndPatches) {
  ExecutionCtx ctx(session());
  const struct {
    const char* name;
    ArrayRef values;
    Scalar fill;
    std::vector<std::string> rows;
    // Expected nullability of the expanded column. It follows the type and not the content: the
    // last case is nullable although its fill is a valid 9.
    bool nullable;
  } cases[] = {
      {"null fill", nullable<int32_t>({5, 6}), Scalar::null(kI32.as_nullable()), {"null", "5i32", "null", "6i32"}, true},
      {"null fill, null patch", nullable<int32_t>({5, std::nullopt}), Scalar::null(kI32.as_nullable()),
       {"null", "5i32", "null", "null"}, true},
      {"fill of a non-nullable type", prim<int32_t>({5, 6}), Scalar::from_i32(9), {"9i32", "5i32", "9i32", "6i32"},
       false},
      {"fill of a nullable type, null patch", nullable<int32_t>({5, std::nullopt}),
       Scalar::primitive<int32_t>(9, Nullability::Nullable), {"9i32", "5i32", "9i32", "null"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows 0 and 2 show the fill, rows 1 and 3 the two patch values.
    const ArrayRef array = sparse(prim<uint32_t>({1, 3}), c.values, 4, c.fill);
    const TarnelResult<ArrayRef> expanded = execute_until_canonical(array, ctx);
    ASSERT_TRUE(expanded.ok()) << expanded.error().to_string();
    EXPECT_EQ(rows_of(*expanded), c.rows);
    EXPECT_EQ(expanded->dtype().is_nullable(), c.nullable);
    // The validity has to agree with the dtype: its kind is NonNullable exactly when the type is
    // not nullable.
    EXPECT_EQ(expanded->validity()->kind() == Validity::Kind::NonNullable, !c.nullable);
  }
}

// A decimal fill value may be held in any width; the column comes out in
// the width of its precision, and the fill reads the same in every row.
TEST(SparseExpand, DecimalFillTakesTheWidthOfThePrecision) {
  ExecutionCtx ctx(session());
  // The cases go both ways: 7 is narrowed from 256 to 32 bits, and -5 is widened from 8 to 128 and
  // 256. The negative fills also show that the sign survives the change of width.
  const struct {
    const char* name;
    uint8_t precision;
    DecimalValue fill;
    DecimalType storage;
  } cases[] = {
      {"i256 fill, precision 5", 5, DecimalValue(i256(7)), DecimalType::I32},
      {"i8 fill, precision 30", 30, DecimalValue(int8_t{-5}), DecimalType::I128},
      {"i8 fill, precision 76", 76, DecimalValue(int8_t{-5}), DecimalType::I256},
      {"i64 fill, precision 2", 2, DecimalValue(int64_t{-99}), DecimalType::I8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecimalDType decimal(c.precision, 1);
    // The patch is stored in the width expected of the result, so the fill is the value whose
    // width has to change.
    const ArrayRef values = match_each_decimal_type(c.storage, [&]<class T>() {
      return DecimalArray::new_unchecked(Buffer<T>::copy_from({T(3)}), decimal, Validity::non_nullable());
    });
    const ArrayRef array =
        sparse(prim<uint32_t>({1}), values, 3, Scalar::decimal(c.fill, decimal, Nullability::NonNullable));
    const TarnelResult<ArrayRef> expanded = execute_until_canonical(array, ctx);
    ASSERT_TRUE(expanded.ok()) << expanded.error().to_string();
    // The width is checked on the array's own data, because the rows below are widened before they
    // are compared and would not reveal it.
    EXPECT_EQ(expanded->data<Decimal>().values_type, c.storage);
    std::vector<i256> rows;
    for (uint64_t r = 0; r < expanded->len(); ++r) {
      // Widening every row to i256 lets columns of all four widths be compared with one vector
      // type.
      rows.push_back(expanded->scalar_at(r, ctx)->as_decimal().value()->to_i256());
    }
    EXPECT_EQ(rows, (std::vector<i256>{c.fill.to_i256(), i256(3), c.fill.to_i256()}));
  }
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// The estimates the compressor's sparse schemes give, from counts alone.
TEST(SparseCascade, Ratios) {
  // The second count is the valid rows for null_dominated_ratio and the rows equal to the
  // commonest value for most_frequent_ratio. The estimate is all rows divided by those left as
  // patches: 1000 / 50 = 20 in both. At exactly 90 % the null estimate gives nothing, while the
  // other still gives 1000 / 100 = 10. With no rows left as patches, or no rows at all, there is
  // no estimate.
  const struct {
    const char* name;
    std::optional<double> ratio;
    std::optional<double> expected;
  } cases[] = {
      {"950 of 1000 null", null_dominated_ratio(1000, 50), 20.0},
      {"900 of 1000 null", null_dominated_ratio(1000, 100), std::nullopt},
      {"all null", null_dominated_ratio(1000, 0), std::nullopt},
      {"no null", null_dominated_ratio(1000, 1000), std::nullopt},
      {"950 of 1000 equal", most_frequent_ratio(1000, 950), 20.0},
      {"900 of 1000 equal", most_frequent_ratio(1000, 900), 10.0},
      {"899 of 1000 equal", most_frequent_ratio(1000, 899), std::nullopt},
      {"all equal", most_frequent_ratio(1000, 1000), std::nullopt},
      {"no valid row", most_frequent_ratio(0, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ratio, c.expected);
  }
}

// The children go through the given compressors and come back in place.
TEST(SparseCascade, ChildrenAreHandedBack) {
  ExecutionCtx ctx(session());
  std::vector<std::string> seen;
  // Passes each child through unchanged and notes its type, so the test sees which children were
  // offered and in what order.
  const SparseChildCompressor note = [&](ArrayRef child) -> TarnelResult<ArrayRef> {
    seen.push_back(child.dtype().to_string());
    return child;
  };
  // Row 3, holding 9, is the one row that differs from the fill of 3 and so the single patch.
  const ArrayRef column = prim<int16_t>({3, 3, 3, 9, 3, 3, 3, 3, 3, 3});
  const TarnelResult<ArrayRef> encoded = sparse_encode_cascading(column, Scalar::from_i16(3), note, note, ctx);
  ASSERT_TRUE(encoded.ok()) << encoded.error().to_string();
  EXPECT_TRUE(encoded->is<Sparse>());
  EXPECT_EQ(rows_of(*encoded), rows_of(column));
  // The values, i16 like the column, are compressed before the u64 indices. This is the reverse of
  // the order in which the array keeps its children.
  EXPECT_EQ(seen, (std::vector<std::string>{"i16", "u64"}));
  // Nothing differs from the fill: the constant comes back untouched.
  seen.clear();
  const TarnelResult<ArrayRef> constant =
      sparse_encode_cascading(prim<int16_t>({3, 3}), Scalar::from_i16(3), note, note, ctx);
  ASSERT_TRUE(constant.ok());
  EXPECT_TRUE(constant->is<Constant>());
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace tarnel
