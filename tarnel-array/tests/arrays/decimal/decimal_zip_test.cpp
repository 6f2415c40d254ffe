// The decimal encoding's zip kernel, reached through the kernels registered
// for ("tarnel.zip", "tarnel.decimal"), against a row-by-row zip; and the
// storage width of its result.
#include <gtest/gtest.h>

#include "../../scalar_fn/fns/binary/binary_test_util.hpp"
#include "../bool/zip_fill_null_between_oracles.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"

namespace tarnel {
namespace {

// Rows 0..n-1 of storage T, value `base` + 3i, null every `null_every` rows (0: non-nullable).
template <DecimalNative T>
ArrayRef decimal_column(uint64_t n, int base, uint64_t null_every, DecimalDType dd) {
  std::vector<T> values;
  test::Bools valid;
  for (uint64_t i = 0; i < n; ++i) {
    // The cast back to T has to fit: the int8_t column below starts at 100 and runs 9 rows, so its
    // last value is 100 + 3 * 8 = 124, just under the limit of 127. A longer column or a larger
    // base would wrap.
    values.push_back(T(base + 3 * static_cast<int>(i)));
    // The remainder tested is 1, so row 0 stays valid: with `null_every` 4 the nulls are rows 1,
    // 5, 9 and so on. A `null_every` of 1 would give no null at all, since i % 1 is never 1.
    valid.push_back(null_every == 0 || i % null_every != 1);
  }
  const Validity validity = null_every == 0 ? Validity::non_nullable() : Validity::from_array(test::bool_column(valid));
  return DecimalArray::make<T>(Buffer<T>::copy_from(std::span<const T>(values)), dd, validity);
}

// Mask of runs of `period` rows, the first run true, with a null wherever i % null_every is 2 (0:
// no nulls). alternating(9, 1, 3) gives true, false, null, false, true, null, true, false, null.
test::Bools alternating(uint64_t n, uint64_t period, uint64_t null_every) {
  test::Bools out;
  for (uint64_t i = 0; i < n; ++i) {
    if (null_every != 0 && i % null_every == 2) {
      out.push_back(std::nullopt);
    } else {
      out.push_back((i / period) % 2 == 0);
    }
  }
  return out;
}

class DecimalZip : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(DecimalZip, MatchesARowByRowChoiceInTheWiderStorage) {
  const DecimalDType d12(12, 2);
  const DecimalDType d76(76, 0);
  struct Case {
    const char* name;
    ArrayRef if_true, if_false, mask;
    // The wider of the two inputs' storages, whichever side it comes from.
    DecimalType storage;  // of the result
  };
  // The I64 side of the second case starts at 1 << 20, which int16_t cannot hold, so a result kept
  // in the narrower storage would show up in the rows too. Its null periods, 4 and 5, differ so
  // that mostly only one side is null in a row.
  const Case cases[] = {
      {"one storage, a run every row", decimal_column<int32_t>(130, 1, 0, d12), decimal_column<int32_t>(130, -500, 0, d12),
       test::bool_column(alternating(130, 1, 0)), DecimalType::I32},
      {"the narrower side widened, nulls on both", decimal_column<int16_t>(70, 7, 4, d12),
       decimal_column<int64_t>(70, 1 << 20, 5, d12), test::bool_column(alternating(70, 3, 0)), DecimalType::I64},
      {"null mask rows take if_false", decimal_column<int64_t>(9, 0, 0, d12), decimal_column<int8_t>(9, 100, 0, d12),
       test::bool_column(alternating(9, 1, 3)), DecimalType::I64},
      {"i256 beside i128", decimal_column<i256>(66, -40, 7, d76), decimal_column<__int128>(66, 40, 0, d76),
       test::bool_column(alternating(66, 2, 0)), DecimalType::I256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The children go in the order if_true, if_false, mask; the row-by-row zip below takes them in
    // the same order.
    const ArrayRef parent = test::parent_of(make_scalar_fn<ZipFn>(), {c.if_true, c.if_false, c.mask});
    const TarnelResult<std::optional<ArrayRef>> answer = test::run_kernels(parent, ctx);
    test::expect_rows(answer, parent, test::zip_rows(c.if_true, c.if_false, c.mask, ctx), ctx);
    // Without an answer there is no array whose storage could be read.
    if (!answer.ok() || !answer->has_value()) continue;
    // Rows compare by value, so the storage width needs a check of its own.
    EXPECT_EQ((*answer)->data<Decimal>().values_type, c.storage);
  }
}

TEST_F(DecimalZip, DeclinesWhatTheGenericPathAnswers) {
  const DecimalDType d12(12, 2);
  const ArrayRef t = decimal_column<int32_t>(3, 1, 0, d12);
  const ArrayRef f = decimal_column<int32_t>(3, 9, 0, d12);
  const ArrayRef mixed = test::bool_column({true, false, true});
  // A mask that is true in every row picks one side whole, and the kernel leaves that to others by
  // returning no array rather than an error.
  const ArrayRef uniform = test::parent_of(make_scalar_fn<ZipFn>(), {t, f, test::bool_column({true, true, true})});
  EXPECT_FALSE(test::run_kernels(uniform, ctx)->has_value());
  const ArrayRef constant = ConstantArray::make(Scalar::decimal(DecimalValue(int32_t{5}), d12, Nullability::NonNullable), 3);
  // The mask is mixed here, so the constant if_false is what makes the kernel decline, not the
  // mask.
  const ArrayRef other = test::parent_of(make_scalar_fn<ZipFn>(), {t, constant, mixed});
  EXPECT_FALSE(test::run_kernels(other, ctx)->has_value());
}

}  // namespace
}  // namespace tarnel
