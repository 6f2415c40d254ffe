// Functions and filters over columns of short canonical chunks run in one
// pass into one result: whatever route a column takes (bits written in
// place, values copied in place, or each chunk's result appended), the rows
// must be those of the same operation over the column as one array.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "chunked_fixtures.hpp"

namespace tarnel {
namespace {

using test::rows;

// A new context is built for each call, so the two runs a test compares share no execution
// context.
ArrayRef execute(ArrayRef a) {
  ExecutionCtx ctx(array_library_session());
  return tarnel_expect(execute_until_canonical(std::move(a), ctx), "execute");
}

// `whole` cut into canonical chunks of the given lengths.
ArrayRef cut(const ArrayRef& whole, const std::vector<uint64_t>& lengths) {
  // `lengths` must add up to the row count of `whole`, and a length of 0 gives an empty chunk in
  // that place.
  std::vector<ArrayRef> chunks;
  uint64_t start = 0;
  for (const uint64_t n : lengths) {
    // A slice need not be canonical on its own, so each one is executed before it becomes a chunk.
    chunks.push_back(execute(tarnel_expect(whole.slice(start, start + n), "slice")));
    start += n;
  }
  // Lengths that fall short would leave the last rows out of the chunked column, and the
  // comparison would no longer be between the same rows.
  EXPECT_EQ(start, whole.len());
  return tarnel_expect(ChunkedArray::try_new(std::move(chunks), whole.dtype()), "chunks");
}

// The step 37 shares no factor with 101, so 101 rows in a row take each value from -50 to 50 once:
// row 0 is -50, row 1 is -13, row 2 is 24. The constants 3, -7 and 0 are therefore sure to occur,
// and equality has rows to find.
ArrayRef i32_column(uint64_t n, bool with_nulls) {
  std::vector<int32_t> values;
  BitBufferMut valid = BitBufferMut::with_capacity(n);
  for (uint64_t i = 0; i < n; ++i) {
    values.push_back(static_cast<int32_t>((i * 37) % 101) - 50);
    // Rows 3, 10, 17 and so on are null. An ordinary number stays stored beneath each null, so a
    // route that lost the validity would show a value where null is expected.
    valid.append(!with_nulls || i % 7 != 3);
  }
  Validity validity =
      with_nulls
          ? Validity::from_array(BoolArray::try_new(std::move(valid).freeze(), Validity::non_nullable()).value().into_array())
          : Validity::non_nullable();
  return PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(values), std::move(validity)).into_array();
}

// Floats compare by total order: NaN and the two zeros must come out as over one array.
ArrayRef f64_column(uint64_t n) {
  // Stepping by 5 through six entries visits all of them: NaN, infinity, -1.5, 1.5, 0.0, -0.0, and
  // then again from NaN.
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0, 1.5, -1.5,
                             std::numeric_limits<double>::infinity()};
  std::vector<double> values;
  for (uint64_t i = 0; i < n; ++i) values.push_back(specials[(i * 5) % std::size(specials)]);
  return PrimitiveArray::from_values<double>(std::span<const double>(values), Validity::non_nullable()).into_array();
}

// Both sorts of text occur: each fifth row is longer than twelve bytes, the others are one to
// three digits. Row 7 is the text "7", the constant this column is compared with, and it is not
// null.
ArrayRef utf8_column(uint64_t n) {
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < n; ++i) texts.push_back(i % 5 == 0 ? "a string longer than twelve bytes " + std::to_string(i)
                                                              : std::to_string(i));
  // The views point into `texts`, so they are taken in a second loop. A push_back that regrew the
  // vector would move the strings and leave earlier views of short texts dangling.
  std::vector<std::optional<std::string_view>> views;
  // Nulls fall on rows 4, 13, 22 and so on. Row 40 would hold a long text and is null instead, so
  // a null also takes the place of a long string.
  for (uint64_t i = 0; i < n; ++i) views.emplace_back(i % 9 == 4 ? std::nullopt : std::optional<std::string_view>(texts[i]));
  return VarBinViewArray::from_values(views, DType::utf8(Nullability::Nullable)).into_array();
}

// One column together with the way it is cut. `lengths` must sum to `whole.len()`, which `cut`
// checks.
struct Column {
  const char* name;
  ArrayRef whole;
  std::vector<uint64_t> lengths;
  Scalar constant;  // a value of the column's type to compare with
};

// Word-aligned chunks take the in-place routes; ragged ones, nulls and
// strings the per-chunk route. Empty chunks and one partial last word too.
std::vector<Column> columns() {
  // The sums hold for each entry, for example 128 + 0 + 64 + 64 + 73 = 329 = 64 * 5 + 9, and 3 +
  // 70 + 0 + 5 + 122 = 200. In the ragged column the boundaries 3, 73 and 78 all fall inside a
  // 64-bit word.
  return {
      {"i32 word-aligned", i32_column(64 * 5 + 9, false), {128, 0, 64, 64, 64 + 9}, Scalar::from_i32(3)},
      {"i32 ragged", i32_column(200, false), {3, 70, 0, 5, 122}, Scalar::from_i32(-7)},
      {"i32 with nulls", i32_column(64 * 4, true), {64, 128, 64}, Scalar::from_i32(0)},
      {"f64 specials", f64_column(64 * 3 + 1), {64, 64, 64, 1}, Scalar::from_f64(0.0)},
      {"f64 NaN constant", f64_column(64 * 3), {128, 64}, Scalar::from_f64(std::numeric_limits<double>::quiet_NaN())},
      {"utf8 with nulls", utf8_column(150), {40, 60, 50}, Scalar::from_str("7")},
  };
}

TEST(ChunkedOnePass, ComparisonsWithAConstantMatchTheWholeColumn) {
  const Operator ops[] = {Operator::Eq, Operator::NotEq, Operator::Gt, Operator::Gte, Operator::Lt, Operator::Lte};
  for (const Column& column : columns()) {
    const ArrayRef chunked = cut(column.whole, column.lengths);
    // The cast gives the constant the column's own type, nullability included, and its length is
    // that of the column because both operands need one value per row.
    const ArrayRef constant = ConstantArray::make(column.constant.cast(column.whole.dtype()).value(), column.whole.len());
    for (const Operator op : ops) {
      // Swapping the operands changes the answer of an ordering: with the constant 3 and the value
      // 5, `3 < 5` is true and `5 < 3` is false. A route that forgot which side the constant was
      // on would fail here.
      for (const bool constant_left : {false, true}) {
        SCOPED_TRACE(fmt::format("{} op {} constant {}", column.name, static_cast<int>(op),
                                 constant_left ? "left" : "right"));
        // Both columns go through the same closure, so the cut into chunks is the only difference
        // between the two runs.
        auto apply = [&](const ArrayRef& values) {
          return execute(constant_left ? binary_array(constant, values, op).value()
                                       : binary_array(values, constant, op).value());
        };
        const ArrayRef expected = apply(column.whole);
        const ArrayRef actual = apply(chunked);
        EXPECT_FALSE(actual.is<Chunked>());
        // The type is compared separately because `rows` prints a value of a nullable column just
        // like one of a non-nullable column, so a lost nullability would not show in the rows.
        EXPECT_EQ(actual.dtype(), expected.dtype());
        EXPECT_EQ(rows(actual), rows(expected));
      }
    }
  }
}

// The lengths 64 + 7 + 121 + 5 make 197 rows with boundaries at 64, 71 and 192, so the third chunk
// starts off a word boundary. One operand has nulls and the other has none. Values stay within -50
// to 50, so sums and differences cannot overflow.
TEST(ChunkedOnePass, FunctionsOfTwoColumnsCutAlikeMatchTheWholeColumns) {
  const ArrayRef whole = i32_column(64 * 3 + 5, true);
  const std::vector<uint64_t> lengths = {64, 7, 121, 5};
  const ArrayRef other = i32_column(whole.len(), false);
  for (const Operator op : {Operator::Lt, Operator::Add, Operator::Sub}) {
    SCOPED_TRACE(static_cast<int>(op));
    const ArrayRef expected = execute(binary_array(whole, other, op).value());
    const ArrayRef actual = execute(binary_array(cut(whole, lengths), cut(other, lengths), op).value());
    EXPECT_EQ(actual.dtype(), expected.dtype());
    EXPECT_EQ(rows(actual), rows(expected));
  }
}

// Random rows, and chunks the mask keeps whole or drops whole.
Mask mask_of(uint64_t n, uint64_t seed) {
  // The generator is seeded with the argument, so a failing mask comes out the same on the next
  // run.
  std::mt19937_64 rng(seed);
  BitBufferMut bits = BitBufferMut::with_capacity(n);
  // Rows 0 to 63 are kept and 64 to 127 dropped; a random bit is drawn only from row 128 on. With
  // chunks of 64, 64, 64 and 1 the first is kept whole and the second dropped whole, while a first
  // chunk of 128 is kept by half.
  for (uint64_t i = 0; i < n; ++i) bits.append(i < 64 ? true : (i < 128 ? false : (rng() & 1) != 0));
  return Mask::from_buffer(std::move(bits).freeze());
}

TEST(ChunkedOnePass, FiltersMatchTheWholeColumn) {
  for (const Column& column : columns()) {
    SCOPED_TRACE(column.name);
    const ArrayRef chunked = cut(column.whole, column.lengths);
    // The two masks can differ only from row 128 on, as the rows before it do not depend on the
    // seed.
    for (const uint64_t seed : {1u, 2u}) {
      const Mask mask = mask_of(column.whole.len(), seed);
      const ArrayRef expected = execute(column.whole.filter(mask).value());
      const ArrayRef actual = execute(chunked.filter(mask).value());
      EXPECT_EQ(actual.dtype(), expected.dtype());
      EXPECT_EQ(rows(actual), rows(expected));
    }
  }
}

}  // namespace
}  // namespace tarnel
