// Take and filter on packed blocks against the plain values: random columns
// of every type with patches and validity, indices in any order with
// repeats and nulls, masks around the share at which the filter gives way
// to decoding; and the indices a file may hold that address no row.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/dict/dict.hpp>

#include "bitpacked_cases.hpp"
#include "bitpacking/bitpacked_thresholds.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;
using cases::Column;

// Row k of `result` against source row `rows[k]` (none: a null row).
template <class T>
void expect_rows(const ArrayRef& result, const Column<T>& column, const std::vector<std::optional<uint64_t>>& rows) {
  ExecutionCtx ctx(session());
  // A fatal assertion here leaves only this helper, so callers go on with their next case. The
  // length must match first, because the loop below indexes the result by positions of the
  // expected rows.
  ASSERT_EQ(result.len(), rows.size());
  const PrimitiveArray values = *to_primitive(result, ctx);
  ASSERT_EQ(values.ptype(), ptype_of<T>);
  // Validity is resolved to one mask up front, so all forms of validity are compared in the same
  // way, bit by bit.
  const Mask valid = *values.validity().to_logical(values.len(), ctx);
  const std::span<const T> got = values.as_slice<T>();
  for (size_t k = 0; k < rows.size(); ++k) {
    // A result row is valid only if its index was not null and the source row it names is valid.
    // The short circuit also keeps an empty optional from being dereferenced.
    const bool expect_valid = rows[k] && column.valid[*rows[k]];
    ASSERT_EQ(cases::mask_bit(valid, k), expect_valid) << "validity of row " << k;
    // Values are compared only under valid rows; what a slot under a null holds is not part of the
    // contract tested here.
    if (expect_valid) {
      ASSERT_EQ(got[k], column.values[*rows[k]]) << "row " << k << " from " << *rows[k];
    }
  }
}

// Turns expected rows into an index array of type I. A null row becomes a null index whose slot
// physically holds null_fill, so a take that reads slots without looking at validity gathers a
// wrong row or fails.
template <class T, class I>
ArrayRef index_array(const std::vector<std::optional<uint64_t>>& rows, I null_fill) {
  std::vector<std::optional<I>> at;
  for (const auto& r : rows) at.push_back(r ? std::optional<I>(static_cast<I>(*r)) : std::nullopt);
  return nullable<I>(at, null_fill).into_array();
}

// Draws one list of rows and takes it three times, through unsigned, signed and 64-bit indices;
// the results must all match the same expectation.
template <class T>
void check_take(const Column<T>& column, std::mt19937_64& rng) {
  SCOPED_TRACE(column.name);
  ExecutionCtx ctx(session());
  const uint64_t n = column.values.size();
  const BitPackedArray array = *BitPackedArray::from_array(column.array);
  // Runs inside one block long enough to unpack it whole, single rows, a
  // row repeated past a block's worth, and nulls whose slots hold garbage.
  std::vector<std::optional<uint64_t>> rows;
  // Floor division keeps the share at or below one index in eight, the side on which the take does
  // not decode the whole column: 4096 rows give 512 indices and 1000 rows give 125. The maximum
  // keeps at least one index for very short columns.
  const uint64_t wanted = std::max<uint64_t>(1, n / 8);
  while (rows.size() < wanted) {
    const uint64_t at = rng() % n;
    switch (rng() % 4) {
      case 0:
        // Near the end the run is clamped to the last row, which then repeats: starting at n - 3
        // gives n - 3, n - 2 and seven times n - 1.
        for (uint64_t j = 0; j < 9 && rows.size() < wanted; ++j) rows.push_back(std::min(n - 1, at + j));
        break;
      case 1: rows.push_back(std::nullopt); break;
      default: rows.push_back(at);
    }
  }
  // The slots under nulls hold values that address no row of the columns used here, so range
  // checks must skip null slots instead of refusing the whole take.
  for (const auto& [name, index] : {std::pair{"u16 indices, nulls hold 65535", index_array<T, uint16_t>(rows, 65535)},
                                    std::pair{"i32 indices, nulls hold -7", index_array<T, int32_t>(rows, -7)},
                                    std::pair{"u64 indices, nulls hold 2^63", index_array<T, uint64_t>(rows, uint64_t{1} << 63)}}) {
    // Row numbers above 65535 would wrap in the cast to u16 and name other rows than the expected
    // ones.
    if (n > 65535) continue;
    SCOPED_TRACE(name);
    expect_rows(*bitpacked_take(array, index, ctx), column, rows);
  }
}

// Shapes are (total, start, length): whole blocks, a cut starting at 1000 inside the first block,
// one ending exactly at row 1024, and one over many blocks with a small offset.
TEST(BitPackedTake, AgreesWithThePlainValues) {
  std::mt19937_64 rng(11);
  size_t turn = 0;
  auto each_type = [&]<class T>() {
    constexpr unsigned bits = sizeof(T) * 8;
    for (const auto& [total, start, len] : {std::tuple{4096, 0, 4096}, std::tuple{5000, 1000, 3000},
                                            std::tuple{3000, 24, 1000}, std::tuple{20000, 7, 19000}}) {
      // Width 0 leaves no packed bits, 5 crosses byte boundaries, and the full width leaves
      // nothing to unpack but the order of the values.
      for (const unsigned width : {0U, 5U, bits}) {
        const PType index_type = cases::kIndexTypes[turn % 4];
        // The added turn / 4 shifts the pairing by one after every four turns: index type 0 meets
        // form 0 at turn 0, form 1 at turn 4, form 2 at turn 8. Sixteen turns therefore reach all
        // sixteen pairs.
        const cases::ValidityForm form = cases::kValidityForms[(turn / 4 + turn) % 4];
        // The turn advances before the skip below; otherwise an index type that does not fit would
        // be tried again for the remaining widths and skip those too.
        ++turn;
        if (!cases::index_type_fits(index_type, total)) continue;
        check_take<T>(cases::packed_column<T>(rng(), total, start, len, width, 40, index_type, form), rng);
      }
    }
  };
  // The lambda has no parameter from which T could be deduced, so the type is passed by naming the
  // call operator.
  each_type.template operator()<uint8_t>();
  each_type.template operator()<uint16_t>();
  each_type.template operator()<uint32_t>();
  each_type.template operator()<uint64_t>();
  each_type.template operator()<int8_t>();
  each_type.template operator()<int16_t>();
  each_type.template operator()<int32_t>();
  each_type.template operator()<int64_t>();
}

// Indices are input too: a valid slot that addresses no row is an error,
// whichever way the take goes, and nothing past the packed data is read.
TEST(BitPackedTake, IndicesOutsideTheRowsAreErrors) {
  ExecutionCtx ctx(session());
  // The column is a window of 2048 rows starting at row 1000. Index 2048 thus maps to packed
  // position 3048, still inside the block that ends at 3072, so only a check against the row count
  // can refuse it.
  const Column<uint32_t> column =
      cases::packed_column<uint32_t>(3, 4096, 1000, 2048, 7, 30, PType::U32, cases::ValidityForm::NonNullable);
  const BitPackedArray array = *BitPackedArray::from_array(column.array);
  // Both ways through the take are covered: two indices stay below one in eight, while 300 of them
  // over 2048 rows (2400 > 2048) make it decode the whole column first.
  const struct {
    const char* name;
    ArrayRef indices;
  } bad[] = {
      {"the length itself", prim<uint32_t>({0, 2048}).into_array()},
      {"far past the blocks", prim<uint64_t>({5, uint64_t{1} << 40}).into_array()},
      {"negative", prim<int16_t>({3, -1}).into_array()},
      {"negative, dense enough to decode", prim<int64_t>(std::vector<int64_t>(300, -2)).into_array()},
      {"past the end, dense enough to decode", prim<uint16_t>(std::vector<uint16_t>(300, 2048)).into_array()},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(bitpacked_take(array, c.indices, ctx).ok());
  }
  // Executing a dictionary over the column takes through the packed blocks.
  const TarnelResult<PrimitiveArray> negative =
      to_primitive(*DictArray::try_new(prim<int16_t>({3, -1}).into_array(), column.array), ctx);
  ASSERT_FALSE(negative.ok());
  // Only the first line of the message is compared. Without a line break, find returns npos and
  // substr keeps the whole text.
  EXPECT_EQ(negative.error().to_string().substr(0, negative.error().to_string().find('\n')),
            "Assertion failed error: index must be expressible as usize");
}

TEST(BitPackedTake, DecodesWholeAboveOneIndexInEight) {
  // The edges follow from indices * 8 > rows: 101 * 8 = 808 exceeds 800, 100 * 8 = 800 does not,
  // and no indices over no rows stay on the side that does not decode.
  const struct {
    uint64_t indices, rows;
    bool decodes;
  } edges[] = {{100, 800, false}, {101, 800, true}, {100, 801, false}, {0, 0, false}, {1, 7, true}, {1, 8, false}};
  for (const auto& e : edges) {
    EXPECT_EQ(thresholds::take_decodes_whole(e.indices, e.rows), e.decodes) << e.indices << " of " << e.rows;
  }
  // Both sides of the edge give the same rows.
  ExecutionCtx ctx(session());
  const Column<int16_t> column =
      cases::packed_column<int16_t>(4, 800, 0, 800, 16, 0, PType::U16, cases::ValidityForm::Array);
  for (const uint64_t m : {100, 101}) {
    std::vector<std::optional<uint64_t>> rows;
    // 37 shares no factor with 800, so the rows are distinct and not sorted: 0, 37, and so on to
    // 777, then 14.
    for (uint64_t k = 0; k < m; ++k) rows.push_back((k * 37) % 800);
    expect_rows(*bitpacked_take(*BitPackedArray::from_array(column.array), index_array<int16_t, uint32_t>(rows, 0),
                                ctx),
                column, rows);
  }
}

Mask mask_of(uint64_t n, const std::vector<uint64_t>& rows) { return Mask::from_indices(n, rows); }

// The rows must rise strictly and lie inside the column, as filtering keeps the column's order and
// the expected rows are compared in the order given.
template <class T>
void check_filter(const Column<T>& column, const std::vector<uint64_t>& rows, bool expect_declined) {
  ExecutionCtx ctx(session());
  // The outer dereference unwraps the result and would stop on an error; the optional left inside
  // tells a filter that was carried out from one that was declined, which is a regular answer.
  const std::optional<ArrayRef> result =
      *bitpacked_filter(*BitPackedArray::from_array(column.array), mask_of(column.values.size(), rows), ctx);
  ASSERT_EQ(!result.has_value(), expect_declined);
  if (!result) return;
  std::vector<std::optional<uint64_t>> expected(rows.begin(), rows.end());
  expect_rows(*result, column, expected);
}

TEST(BitPackedFilter, KeepsRowsUpToTheShareOfTheirWidth) {
  // The share kept is measured against a limit that grows with the type's width: 3 of 100 passes
  // for u16 and 4 does not, 75 of 1000 passes for i32 and 76 does not, 9 of 100 passes for u64 and
  // 10 does not.
  const struct {
    const char* name;
    PType ptype;
    uint64_t rows, kept;
    bool declined;
  } edges[] = {
      {"u16 3%: filtered", PType::U16, 100, 3, false},    {"u16 above 3%: declined", PType::U16, 100, 4, true},
      {"u8 3%: filtered", PType::U8, 100, 3, false},      {"i32 7.5%: filtered", PType::I32, 1000, 75, false},
      {"i32 above 7.5%: declined", PType::I32, 1000, 76, true}, {"u64 9%: filtered", PType::U64, 100, 9, false},
      {"u64 above 9%: declined", PType::U64, 100, 10, true},
  };
  std::mt19937_64 rng(5);
  for (const auto& e : edges) {
    SCOPED_TRACE(e.name);
    std::vector<uint64_t> rows;
    // An even stride spreads the rows without repeats and stays in range: 76 of 1000 rows give a
    // stride of 13 and a last row of 975.
    for (uint64_t k = 0; k < e.kept; ++k) rows.push_back(k * (e.rows / e.kept));
    match_each_integer_ptype(e.ptype, [&]<class T>() {
      check_filter<T>(cases::packed_column<T>(rng(), e.rows, 0, e.rows, 3, 5, PType::U16, cases::ValidityForm::Array),
                      rows, e.declined);
    });
  }
}

TEST(BitPackedFilter, BlocksWithFewManyOrAllRowsKept) {
  std::mt19937_64 rng(6);
  // 8 rows of block 0 (each read alone), 9 of block 1 (block unpacked),
  // all of block 3 (straight into the output), one of the last block; rows
  // 0, 23, 24 at offset 1000 straddle the first block's end.
  std::vector<uint64_t> rows = {0, 23, 24, 30, 31, 40, 41, 42};
  // Packed positions are these rows plus 1000, so 1100 to 1124 land at 2100 to 2124, nine rows
  // within the block that starts at 2048.
  for (uint64_t k = 0; k < 9; ++k) rows.push_back(1100 + k * 3);
  // Rows 2072 to 3095 sit at packed positions 3072 to 4095, exactly one whole block.
  for (uint64_t k = 0; k < 1024; ++k) rows.push_back(3 * 1024 - 1000 + k);
  rows.push_back(15000);
  for (const PType index_type : cases::kIndexTypes) {
    if (!cases::index_type_fits(index_type, 17000)) continue;
    for (const cases::ValidityForm form : cases::kValidityForms) {
      // 1042 rows of 15500 are kept, about 6.7%, which is under the 9% limit for u64 and also
      // under the 7.5% limit for the i32 case below, so neither may be declined.
      check_filter<uint64_t>(
          cases::packed_column<uint64_t>(rng(), 17000, 1000, 15500, 33, 20, index_type, form), rows, false);
    }
  }
  // At width 0 no bits are packed, so a non-zero value can come only from a patch.
  check_filter<int32_t>(cases::packed_column<int32_t>(rng(), 17000, 1000, 15500, 0, 20, PType::U32,
                                                      cases::ValidityForm::NonNullable),
                        rows, false);
}

TEST(BitPackedFilter, DeclinesMasksWithoutValues) {
  ExecutionCtx ctx(session());
  const Column<uint8_t> column =
      cases::packed_column<uint8_t>(7, 100, 0, 100, 3, 0, PType::U8, cases::ValidityForm::NonNullable);
  const BitPackedArray array = *BitPackedArray::from_array(column.array);
  // Masks that keep all rows or none are left to the caller, even though none of 100 rows is below
  // the share limit. The arrow goes through the result, so an error is not mistaken for a decline.
  EXPECT_FALSE(bitpacked_filter(array, Mask::new_true(100), ctx)->has_value());
  EXPECT_FALSE(bitpacked_filter(array, Mask::new_false(100), ctx)->has_value());
}

}  // namespace
}  // namespace tarnel::fastlanes
