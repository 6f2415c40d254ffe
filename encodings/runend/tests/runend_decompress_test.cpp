// Decoding runs of numbers, booleans and strings, slicing, and broken runs
// that decode to an error instead of a stop or a short array.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/arrays/slice/slice.hpp>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>

#include "runend_test_env.hpp"
#include "tarnel/runend/runend_compute.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel::runend {
namespace {

using namespace runend_testing;

// Leaving the validity out gives a non-nullable column, so the same helper can supply both run
// values and the bits of a validity array.
ArrayRef bools(std::initializer_list<bool> values, Validity validity = Validity::non_nullable()) {
  return BoolArray::from_bools(values, std::move(validity)).into_array();
}

std::string text_of(const ByteBuffer& bytes) { return std::string(bytes.begin(), bytes.end()); }

ArrayRef bool_validity(std::initializer_list<bool> valid) { return bools(valid); }

TEST(RunEndDecompress, PrimitiveWorkedExample) {
  // Ends are exclusive and count from before the offset: the runs cover rows 0 to 2, 3 to 4 and 5
  // to 8. Offset 2 with length 5 selects rows 2 to 6, which leaves one 7, two 8s and two 9s.
  const ArrayRef plain = decoded(runs<uint8_t>({3, 5, 9}, prim<int32_t>({7, 8, 9}), 2, 5));
  EXPECT_EQ(rows_of(plain), (Ints{7, 8, 8, 9, 9}));
  EXPECT_EQ(plain.validity()->kind(), Validity::Kind::NonNullable);

  const ArrayRef with_null = decoded(runs<uint8_t>({3, 5, 9}, nullable<int32_t>({7, std::nullopt, 9}), 2, 5));
  EXPECT_EQ(rows_of(with_null), (Ints{7, std::nullopt, std::nullopt, 9, 9}));
  // The window holds valid and null rows together, so no uniform kind can describe it and the
  // validity has to be an array.
  EXPECT_TRUE(with_null.validity()->is_array());
  // Null rows hold zero, never the value stored for their run.
  const ArrayRef hidden = decoded(runs<uint8_t>({3, 5, 9}, nullable<int32_t>({7, std::nullopt, 9}), 0, 9));
  EXPECT_EQ(PrimitiveArray::from_array(hidden)->as_slice<int32_t>()[3], 0);
}

// The ends' width must not change the answer. The window covers rows 2 to 7: row 2 lies in the
// first run, rows 3 and 4 in the null run, row 5 in the run of 5, and rows 6 and 7 in the run of
// 6, which is cut before its end at 9.
TEST(RunEndDecompress, EveryEndsTypeDecodesAlike) {
  const ArrayRef values = nullable<int64_t>({-1, std::nullopt, 5, 6});
  const Ints expected{-1, std::nullopt, std::nullopt, 5, 6, 6};
  EXPECT_EQ(rows_of(decoded(runs<uint8_t>({3, 5, 6, 9}, values, 2, 6))), expected);
  EXPECT_EQ(rows_of(decoded(runs<uint16_t>({3, 5, 6, 9}, values, 2, 6))), expected);
  EXPECT_EQ(rows_of(decoded(runs<uint32_t>({3, 5, 6, 9}, values, 2, 6))), expected);
  EXPECT_EQ(rows_of(decoded(runs<uint64_t>({3, 5, 6, 9}, values, 2, 6))), expected);
}

TEST(RunEndDecompress, ValidityCollapsesWhenTheWindowIsUniform) {
  // The null runs lie outside the window, then the valid ones.
  const ArrayRef valid_inside = nullable<int32_t>({std::nullopt, 1, std::nullopt});
  // Offset 2 and length 2 select exactly the middle run, rows 2 and 3. The values mix valid and
  // null entries, yet the result's validity follows only the rows inside the window.
  EXPECT_EQ(decoded(runs<uint8_t>({2, 4, 6}, valid_inside, 2, 2)).validity()->kind(), Validity::Kind::AllValid);
  const ArrayRef null_inside = nullable<int32_t>({1, std::nullopt, 1});
  EXPECT_EQ(decoded(runs<uint8_t>({2, 4, 6}, null_inside, 2, 2)).validity()->kind(), Validity::Kind::AllInvalid);
  // The numbers 1 and 2 are stored under an all-invalid validity, so neither may show up in the
  // decoded rows.
  const ArrayRef all_null = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::all_invalid()).into_array();
  const ArrayRef nothing = decoded(runs<uint8_t>({2, 4}, all_null, 0, 4));
  EXPECT_EQ(rows_of(nothing), (Ints{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // No runs is a valid input as long as no rows are asked for; the same empty parts with a length
  // of 4 are an error in the table of broken runs.
  EXPECT_EQ(decoded(runs<uint8_t>({}, prim<int32_t>({}), 0, 0)).len(), 0u);
}

TEST(RunEndDecompress, FloatsKeepTheirBits) {
  const ArrayRef array = runs<uint8_t>({1, 2, 3}, prim<double>({0.0, -0.0, std::nan("1")}), 0, 3);
  const ArrayRef rows = decoded(array);
  const std::span<const double> out = PrimitiveArray::from_array(rows)->as_slice<double>();
  // Equality would not do here: 0.0 equals -0.0, and a NaN is unequal to itself. The sign bit and
  // the NaN test tell the values apart.
  EXPECT_FALSE(std::signbit(out[0]));
  EXPECT_TRUE(std::signbit(out[1]));
  EXPECT_TRUE(std::isnan(out[2]));
}

TEST(RunEndDecompress, Booleans) {
  const ArrayRef values = bools({true, false, true});
  EXPECT_EQ(rows_of(decoded(runs<uint8_t>({2, 5, 6}, values, 0, 6))), (Ints{1, 1, 0, 0, 0, 1}));
  // The window covers rows 1 to 4, so the first run gives only its second row and the last run,
  // row 5, gives none.
  EXPECT_EQ(rows_of(decoded(runs<uint8_t>({2, 5, 6}, values, 1, 4))), (Ints{1, 0, 0, 0}));
  // The middle run is null over a stored false. Its three rows must come out null, not false.
  const ArrayRef second_null = bools({true, false, true}, Validity::from_array(bool_validity({true, false, true})));
  EXPECT_EQ(rows_of(decoded(runs<uint8_t>({2, 5, 6}, second_null, 0, 6))),
            (Ints{1, 1, std::nullopt, std::nullopt, std::nullopt, 1}));
  // Every run null: a null constant, without reading the ends.
  const ArrayRef all_null = bools({true, false}, Validity::all_invalid());
  EXPECT_EQ(rows_of(decoded(runs<uint8_t>({2, 5}, all_null, 1, 3))), (Ints{std::nullopt, std::nullopt, std::nullopt}));
}

TEST(RunEndDecompress, ManyBooleanRunsMatchTheRows) {
  // The fixed seed makes each round repeat the same runs, so the round number printed on a failure
  // is enough to find the case again.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    const size_t n_runs = 1 + rng() % 100;
    std::vector<uint32_t> ends;
    // A std::vector<bool> packs its bits and cannot be viewed as a span of bool, hence the plain
    // arrays.
    std::unique_ptr<bool[]> value_bits(new bool[n_runs]);
    std::unique_ptr<bool[]> valid_bits(new bool[n_runs]);
    uint32_t end = 0;
    for (size_t r = 0; r < n_runs; ++r) {
      end += rng() % 20;  // empty runs included
      ends.push_back(end);
      value_bits[r] = rng() % 3 == 0;
      valid_bits[r] = rng() % 4 != 0;
    }
    // When all the runs are empty there is no row to put a window on, and end - 1 below would wrap
    // around.
    if (end == 0) continue;
    // The offset may reach the first end but not pass it, and at least one row stays after it.
    // With ends 5 and 12 it lies between 0 and 5, where 5 leaves the first run without rows; with
    // the single end 5 it stops at 4.
    const uint64_t offset = std::min<uint64_t>(rng() % (ends.front() + 1), end - 1);  // no run wholly before it
    // Anything from an empty window to all the rows after the offset.
    const uint64_t len = rng() % (end - offset + 1);
    const ArrayRef validity =
        BoolArray::from_bools(std::span<const bool>(valid_bits.get(), n_runs), Validity::non_nullable()).into_array();
    const ArrayRef values = BoolArray::from_bools(std::span<const bool>(value_bits.get(), n_runs),
                                                  Validity::from_array(validity))
                                .into_array();
    const ArrayRef array = runs<uint32_t>(ends, values, offset, len);
    // Scalar access reads one run per row: the reference.
    EXPECT_EQ(rows_of(decoded(array)), rows_of(array)) << "round " << round;
  }
}

TEST(RunEndDecompress, StringsShareTheValuesBuffers) {
  const std::vector<std::optional<std::string_view>> items = {"short", std::nullopt,
                                                              "a value longer than twelve bytes"};
  const ArrayRef values = VarBinViewArray::from_values(items, DType::utf8(Nullability::Nullable)).into_array();
  // Rows 1 to 5 are one "short", one null and three copies of the long string, which is why the
  // long one is read at index 4 below.
  const ArrayRef out = decoded(runs<uint16_t>({2, 3, 6}, values, 1, 5));
  const VarBinViewArray view = *VarBinViewArray::from_array(out);
  EXPECT_EQ(text_of(view.bytes_at(0)), "short");
  EXPECT_TRUE(view.array().scalar_at(1, test::LibraryCtx())->is_null());
  EXPECT_EQ(view.views()[1].len(), 0u);  // the empty view
  EXPECT_EQ(text_of(view.bytes_at(4)), "a value longer than twelve bytes");
  // A string over twelve bytes lives in a data buffer and its view only points there. Decoding
  // repeats views and hands on the values' own buffers, so no text is copied per row.
  EXPECT_EQ(view.buffers(), VarBinViewArray::from_array(values)->buffers());
}

TEST(RunEndDecompress, UnsupportedTypesAndBrokenRunsAreErrors) {
  ExecutionCtx ctx(session());
  // A run-end array over the null type can be built; the error comes only when it is executed.
  const ArrayRef nulls = ConstantArray::make(Scalar::null(DType::null()), 2);
  const TarnelResult<Canonical> unsupported = Canonical::execute(runs<uint8_t>({1, 2}, nulls, 0, 2), ctx);
  ASSERT_FALSE(unsupported.ok());
  EXPECT_TRUE(has(unsupported.error().to_string(), "Unsupported RunEnd value type: null"));

  // Parts that only an unchecked construction lets through.
  const struct {
    // The tables cover ends that go down, ends that miss rows, and parts that disagree. In 5, 2, 9
    // at offset 3 the second end lies below the offset, and that is the error reported. Offset 300
    // does not fit the u8 ends and fails even though no rows are asked for.
    const char* name;
    ArrayRef array;
    const char* expected;
  } broken[] = {
      {"decreasing numbers", RunEndArray::new_unchecked(prim<uint8_t>({5, 3, 8}), prim<int32_t>({1, 2, 3}), 0, 8),
       "Runend ends must be monotonic, got 3 after 5"},
      {"decreasing booleans", RunEndArray::new_unchecked(prim<uint8_t>({5, 3, 8}), bools({true, false, true}), 0, 8),
       "Runend ends must be monotonic, got 3 after 5"},
      {"no runs for rows", RunEndArray::new_unchecked(prim<uint8_t>({}), prim<int32_t>({}), 0, 4),
       "run ends cover 0 of 4 rows"},
      {"end below the offset", RunEndArray::new_unchecked(prim<uint8_t>({5, 2, 9}), prim<int32_t>({1, 2, 3}), 3, 4),
       "run end 2 must be >= offset 3"},
      {"offset beyond the ends type", RunEndArray::new_unchecked(prim<uint8_t>({5}), prim<int32_t>({1}), 300, 0),
       "offset 300 cannot be converted to u8"},
      {"more ends than values", RunEndArray::new_unchecked(prim<uint8_t>({1, 2}), prim<int32_t>({1}), 0, 2),
       "run ends len != run values len, 2 != 1"},
      // The ends are executed before a decoder is chosen: their error comes first.
      {"ends that fail to execute over values no decoder takes",
       RunEndArray::new_unchecked(*prim<uint16_t>({300}).cast(DType::primitive(PType::U8, Nullability::NonNullable)),
                                  ConstantArray::make(Scalar::null(DType::null()), 1), 0, 1),
       "Cannot cast u16 to u8"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    const TarnelResult<Canonical> result = Canonical::execute(c.array, ctx);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(has(result.error().to_string(), c.expected)) << result.error().to_string();
  }
}

TEST(RunEndSlice, KeepsTheRunsItTouches) {
  const ArrayRef whole = runs<uint8_t>({3, 7, 10}, prim<int32_t>({1, 2, 3}), 0, 10);
  // The same runs seen from row 2 for six rows: 1, 2, 2, 2, 2, 3. Slices of it count from its own
  // first row.
  const ArrayRef window = runs<uint8_t>({3, 7, 10}, prim<int32_t>({1, 2, 3}), 2, 6);
  const struct {
    const char* name;
    ArrayRef array;
    // Start and end are relative to the sliced array, while the expected ends and offset stay in
    // the original positions. Rows 0 to 5 of the window, whose offset is 2, are original rows 2 to
    // 6: ends 3 and 7 are kept unchanged and the offset stays 2.
    uint64_t start;
    uint64_t end;
    // Set when a single run covers the slice; the ends and offset of such a case are then not
    // compared.
    bool constant;
    std::vector<uint8_t> ends;  // of the run-end result
    uint64_t offset;
    Ints rows;
  } cases[] = {
      {"inside one run", whole, 4, 6, true, {}, 0, {2, 2}},
      {"exactly one run", whole, 3, 7, true, {}, 0, {2, 2, 2, 2}},
      {"end on a boundary", whole, 0, 3, true, {}, 0, {1, 1, 1}},
      {"across runs", whole, 2, 8, false, {3, 7, 10}, 2, {1, 2, 2, 2, 2, 3}},
      {"start on a boundary", whole, 3, 8, false, {7, 10}, 3, {2, 2, 2, 2, 3}},
      {"inside a window", window, 1, 3, true, {}, 0, {2, 2}},
      {"a window's window", window, 0, 5, false, {3, 7}, 2, {1, 2, 2, 2, 2}},
      {"a whole window", window, 0, 6, false, {3, 7, 10}, 2, {1, 2, 2, 2, 2, 3}},
      // No row: searched like any other range. Inside a run (or at the last
      // end) a constant of no rows, on an inner run end no runs at all.
      {"no row on an inner run end", whole, 3, 3, false, {}, 3, {}},
      {"no row inside a run", whole, 5, 5, true, {}, 0, {}},
      {"no row past the last run", whole, 10, 10, true, {}, 0, {}},
      {"no row on a window's inner run end", window, 1, 1, false, {}, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef sliced = **runend_slice(c.array, c.start, c.end);
    EXPECT_EQ(sliced.is<Constant>(), c.constant);
    // A constant has no ends, so only a result that is still run-end encoded gets this check.
    if (const std::optional<RunEndArray> view = RunEndArray::from_array(sliced)) {
      EXPECT_EQ(rows_of(view->ends()), rows_of(prim<uint8_t>(c.ends)));
      EXPECT_EQ(view->offset(), c.offset);
    }
    EXPECT_EQ(rows_of(sliced), c.rows);
    // The lazy slice reaches the same rows through the rewrite rule, and a
    // slice array the same form.
    EXPECT_EQ(rows_of(decoded(*c.array.slice(c.start, c.end))), c.rows);
    const ArrayRef rewritten = *SliceArray::new_unchecked(c.array, c.start, c.end).optimized();
    EXPECT_EQ(rewritten.is<Constant>(), c.constant);
    // The rewrite must give exactly one of the two forms. A range without rows on an inner run end
    // still counts as run-end, with no runs in it.
    EXPECT_EQ(rewritten.is<RunEnd>(), !c.constant);
  }
}

}  // namespace
}  // namespace tarnel::runend

namespace tarnel::runend {
namespace {

using namespace runend_testing;

// A node from a file may claim one run of 2^40 rows: decoding it is an
// error about the memory, never a stop, whatever the values' type.
TEST(RunEndDecompress, HugeRunIsAnErrorNotAStop) {
  // Even at one bit per row this needs 128 GiB, and four-byte values need 4 TiB.
  constexpr uint64_t kRows = uint64_t{1} << 40;
  const std::optional<std::string_view> text[] = {"abc"};
  const ArrayRef cases[] = {
      prim<int32_t>({7}),
      nullable<int64_t>({std::nullopt}),
      nullable<int16_t>({3}),
      BoolArray::from_bools({true}, Validity::non_nullable()).into_array(),
      BoolArray::from_bools({true}, Validity::from_nullability(Nullability::Nullable)).into_array(),
      VarBinViewArray::from_values(text, DType::utf8(Nullability::NonNullable)).into_array(),
  };
  for (const ArrayRef& values : cases) {
    SCOPED_TRACE(values.dtype().to_string());
    // The ends are u64 because 2^40 does not fit in a u32.
    const ArrayRef array = runs<uint64_t>({kRows}, values, 0, kRows);
    ExecutionCtx ctx(session());
    // Executed directly because the error itself is needed; this local hides the decoded() helper,
    // which returns the array already unwrapped.
    const TarnelResult<Canonical> decoded = Canonical::execute(array, ctx);
    ASSERT_FALSE(decoded.ok());
    // The size depends on the value type, so only the fixed part of the message is compared.
    EXPECT_TRUE(has(decoded.error().to_string(), "memory allocation of")) << decoded.error().to_string();
  }
}

}  // namespace
}  // namespace tarnel::runend
