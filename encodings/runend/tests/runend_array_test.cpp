// Construction with its checks, run lookup, scalar access, validity and the
// record's table operations.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/utils/debug.hpp>

#include "runend_test_env.hpp"
#include "tarnel/runend/trimmed_run_ends.hpp"

namespace tarnel::runend {
namespace {

using namespace runend_testing;

// The arrays are built while the table is initialized, so each construction has already run when
// the loop starts, and the loop only compares the outcomes.
TEST(RunEndArray, ConstructionChecks) {
  ExecutionCtx ctx(session());
  const ArrayRef three = prim<int32_t>({10, 20, 30});
  // Several rows sit right at a limit. Offset 3 with 5 rows is accepted for ends 3, 5, 8, since
  // the first end equals the offset and the last equals 3 + 5. Ends 3, 7 are refused at offset 4,
  // and again for 8 rows from offset 0, each time short by one.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> made;
    const char* expected;  // a fragment of the error; empty: success
  } cases[] = {
      {"first end is the offset", RunEndArray::try_new(prim<uint8_t>({3, 5, 8}), three, 3, 5, ctx), ""},
      {"last end beyond the window", RunEndArray::try_new(prim<uint8_t>({3, 5, 8}), three, 1, 2, ctx), ""},
      {"nullable ends without nulls",
       RunEndArray::try_new(prim<uint16_t>({3, 5, 8}, Nullability::Nullable), three, 0, 8, ctx), ""},
      {"no runs, nothing else", RunEndArray::try_new(prim<uint8_t>({}), prim<int32_t>({}), 0, 0, ctx), ""},
      {"length 0 inside the runs", RunEndArray::try_new(prim<uint8_t>({3, 5, 8}), three, 3, 0, ctx), ""},
      {"signed ends", RunEndArray::try_new(prim<int32_t>({3, 5, 8}), three, 0, 8, ctx),
       "run ends must be unsigned integers, was i32"},
      {"float ends", RunEndArray::try_new(prim<double>({3, 5, 8}), three, 0, 8, ctx),
       "run ends must be unsigned integers"},
      {"more ends than values", RunEndArray::try_new(prim<uint8_t>({3, 5, 8}), prim<int32_t>({1, 2}), 0, 8, ctx),
       "run ends len != run values len, 3 != 2"},
      {"offset without runs", RunEndArray::try_new(prim<uint8_t>({}), prim<int32_t>({}), 5, 0, ctx),
       "non-zero offset provided for empty RunEndArray"},
      {"rows without runs", RunEndArray::try_new(prim<uint8_t>({}), prim<int32_t>({}), 0, 4, ctx),
       "RunEndArray without runs must be empty, got length 4"},
      {"first end below the offset", RunEndArray::try_new(prim<uint8_t>({3, 7}), prim<int32_t>({1, 2}), 4, 3, ctx),
       "First run end 3 must be >= offset 4"},
      {"last end below the window", RunEndArray::try_new(prim<uint8_t>({3, 7}), prim<int32_t>({1, 2}), 0, 8, ctx),
       "Last run end 7 must be >= offset+length 8"},
      // No rows: the ends bound nothing, so they are not read.
      {"offset past every end, no rows", RunEndArray::try_new(prim<uint8_t>({3, 7}), prim<int32_t>({1, 2}), 9, 0, ctx),
       ""},
      {"decreasing ends, no rows", RunEndArray::try_new(prim<uint8_t>({5, 3, 8}), three, 0, 0, ctx), ""},
      {"offset past every end", RunEndArray::try_new(prim<uint8_t>({3, 7}), prim<int32_t>({1, 2}), 9, 1, ctx),
       "First run end 3 must be >= offset 9"},
      {"decreasing ends", RunEndArray::try_new(prim<uint8_t>({5, 3, 8}), three, 0, 8, ctx),
       "Runend ends must be monotonic, got 3 after 5"},
      {"null end", RunEndArray::try_new(nullable<uint32_t>({3, std::nullopt, 8}), three, 0, 8, ctx),
       "run ends must not be null"},
      {"offset + length overflows",
       RunEndArray::try_new(prim<uint64_t>({UINT64_MAX}), prim<int32_t>({1}), UINT64_MAX, 2, ctx), "overflows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = error_text(c.made);
    // An empty fragment means success, so here the whole text must match; the other rows look for
    // a fragment only.
    if (std::string(c.expected).empty()) {
      EXPECT_EQ(text, "ok");
    } else {
      EXPECT_TRUE(has(text, c.expected)) << text;
    }
  }
}

// Nullability is part of the values' type: i64 and i64? differ even when no value is null. Both
// ways of rebuilding, new slots on an existing array and loose parts, have to refuse the change.
TEST(RunEndArray, ValuesOfAnotherTypeAreRefusedOnRebuild) {
  const ArrayRef array = runs<uint8_t>({2, 4}, prim<int64_t>({1, 2}), 0, 4);
  const TarnelResult<ArrayRef> rebuilt =
      ArrayRef(array).with_slots(ArraySlots{prim<uint8_t>({2, 4}), prim<int64_t>({1, 2}, Nullability::Nullable)});
  ASSERT_FALSE(rebuilt.ok());
  // The ends 2, 4 cover the 4 rows from offset 0, so the values' type is the only thing left to
  // refuse.
  const TarnelResult<ArrayRef> parts = try_from_parts(ArrayParts<RunEnd>{
      RunEndData{0}, DType::primitive(PType::I64, Nullability::NonNullable), 4,
      ArraySlots{prim<uint8_t>({2, 4}), prim<int64_t>({1, 2}, Nullability::Nullable)}, std::nullopt});
  ASSERT_FALSE(parts.ok());
  EXPECT_TRUE(has(parts.error().to_string(), "expected dtype i64, got i64?")) << parts.error().to_string();
}

// Rebuilt parts are checked where the window meets the runs: a first end at
// or past the offset, a last end at or past offset + length.
TEST(RunEndArray, RebuildsCheckTheEndsThatBoundTheWindow) {
  // Each refused case breaks one bound and keeps the other. Ends 2, 6 at offset 3 reach past
  // position 5, but the first end is below the offset. Ends 2, 4 at offset 1 start correctly, but
  // 4 rows need an end of at least 5.
  const struct {
    const char* name;
    std::vector<uint8_t> ends;
    uint64_t offset;
    uint64_t len;
    std::string error;  // empty: accepted
  } cases[] = {
      {"window inside the runs", {2, 4}, 1, 3, ""},
      {"first end below the offset", {2, 6}, 3, 2, "First run end 2 must be >= offset 3"},
      {"last end short of the window", {2, 4}, 1, 4, "Last run end 4 must be >= offset+length 5"},
      {"no offset, short runs", {2, 3}, 0, 4, "Last run end 3 must be >= offset+length 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> parts = try_from_parts(ArrayParts<RunEnd>{
        RunEndData{c.offset}, DType::primitive(PType::I64, Nullability::NonNullable), c.len,
        ArraySlots{prim<uint8_t>(c.ends), prim<int64_t>({1, 2})}, std::nullopt});
    if (c.error.empty()) {
      EXPECT_TRUE(parts.ok()) << parts.error().to_string();
    } else {
      ASSERT_FALSE(parts.ok());
      // The message is compared whole, including the prefix that the error's kind adds, so a
      // change of kind fails here too.
      EXPECT_EQ(parts.error().to_string(), "Other error: " + c.error);
    }
  }
}

// Row r reads stored position offset + r, and its run is the first whose end lies above that
// position. At offset 3, row 0 is position 3, which belongs to the run ending at 5 and so reads
// 20.
TEST(RunEndArray, RowsComeFromTheRunThatHoldsThem) {
  const ArrayRef values = prim<int32_t>({10, 20, 30});
  EXPECT_EQ(rows_of(runs<uint8_t>({3, 5, 8}, values, 0, 8)), (Ints{10, 10, 10, 20, 20, 30, 30, 30}));
  // The first run ends at the offset and holds no row.
  EXPECT_EQ(rows_of(runs<uint8_t>({3, 5, 8}, values, 3, 5)), (Ints{20, 20, 30, 30, 30}));
  // Positions 1 and 2 both lie below the first end, so the later runs are stored but give no row.
  EXPECT_EQ(rows_of(runs<uint8_t>({3, 5, 8}, values, 1, 2)), (Ints{10, 10}));
  // An empty run is never chosen.
  EXPECT_EQ(rows_of(runs<uint16_t>({2, 2, 5}, values, 0, 5)), (Ints{10, 10, 30, 30, 30}));
  // A null value makes every row of its run null.
  EXPECT_EQ(rows_of(runs<uint8_t>({2, 4}, nullable<int32_t>({7, std::nullopt}), 0, 4)), (Ints{7, 7, std::nullopt, std::nullopt}));
}

// Checks the two lookups side by side, as they differ exactly at the run ends: position 3 is held
// by run 1, while a slice stopping at 3 needs only run 0 and has slice end 1.
TEST(RunEndArray, PhysicalIndexSearch) {
  ExecutionCtx ctx(session());
  const ArrayRef ends = prim<uint8_t>({3, 5, 9});
  const struct {
    uint64_t position;
    uint64_t run;
    uint64_t slice_end;
  } rows[] = {{0, 0, 1}, {2, 0, 1}, {3, 1, 1}, {4, 1, 2}, {5, 2, 2}, {8, 2, 3}, {9, 2, 3}, {10, 2, 3}, {300, 2, 3}};
  // Positions 9, 10 and 300 lie at or past the last end and are capped at run 2 and slice end 3.
  // 300 does not fit in the ends' u8, so it is answered before any end is compared.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.position);
    EXPECT_EQ(*find_physical_index(ends, row.position, ctx), row.run);
    EXPECT_EQ(*find_slice_end_index(ends, row.position, ctx), row.slice_end);
  }
  // Ends of another encoding are probed in place and agree.
  const ArrayRef sliced = *prim<uint8_t>({0, 3, 5, 9}).slice(1, 4);
  // The slice drops the leading 0 and leaves 3, 5, 9, so the same table holds for it.
  for (const auto& row : rows) EXPECT_EQ(*find_physical_index(sliced, row.position, ctx), row.run);
  // No runs: no run holds anything, an error rather than an underflow.
  EXPECT_FALSE(find_physical_index(prim<uint8_t>({}), 0, ctx).ok());
  // A slice over no runs takes none of them, so here 0 is a result and not an error.
  EXPECT_EQ(*find_slice_end_index(prim<uint8_t>({}), 0, ctx), 0u);
}

// Covers what the construction checks on the first and last end cannot see, such as a bad end in
// the middle, along with the trimming itself.
TEST(RunEndArray, TrimmedWalkRefusesBrokenEnds) {
  // Returns the ends handed out and the final status text. If the walk cannot even be made, the
  // list is empty and the text is that error.
  const auto walk = [](std::vector<uint8_t> ends, uint64_t offset, uint64_t length) {
    std::vector<uint64_t> out;
    TarnelResult<TrimmedRunEnds<uint8_t>> made = trimmed_run_ends<uint8_t>(ends, offset, length);
    if (!made.ok()) return std::make_pair(out, made.error().to_string());
    while (const std::optional<uint64_t> end = made->next()) out.push_back(*end);
    // `next` gives nothing both at the end and on a failure, so the status has to be asked after
    // the loop to tell them apart.
    const TarnelResult<void> status = made->status();
    return std::make_pair(out, status.ok() ? std::string("ok") : status.error().to_string());
  };
  // Each end has the offset subtracted and is capped at the length: 3 - 2 = 1, 5 - 2 = 3, and 9 -
  // 2 = 7 becomes 5.
  EXPECT_EQ(walk({3, 5, 9}, 2, 5), std::make_pair(std::vector<uint64_t>{1, 3, 5}, std::string("ok")));
  // Runs without rows are still handed out, as the leading 0 and the repeated 2 show.
  // `holding_runs` depends on this, because it appends one bit per run.
  EXPECT_EQ(walk({3, 5, 9, 9, 12}, 3, 2).first, (std::vector<uint64_t>{0, 2, 2, 2, 2}));
  // Offset and length must each fit the ends' own type. For u8 the largest is 255, so 300 is
  // refused even with no rows, and 256 is refused by one.
  EXPECT_TRUE(has(walk({3}, 300, 0).second, "offset 300 cannot be converted to u8"));
  EXPECT_TRUE(has(walk({3}, 0, 256).second, "length 256 cannot be converted to u8"));
  // The first end 5 and the last end 9 both satisfy the window 3..7, so only the walk meets the 2
  // that lies below the offset.
  EXPECT_TRUE(has(walk({5, 2, 9}, 3, 4).second, "run end 2 must be >= offset 3"));
  EXPECT_TRUE(has(walk({5, 3, 8}, 0, 8).second, "Runend ends must be monotonic, got 3 after 5"));
  // A decrease wholly beyond the window is clamped away.
  EXPECT_EQ(walk({5, 10, 7}, 0, 5).second, "ok");
  // The shortfall shows only once the last end is known: 4 of the 6 rows are covered.
  EXPECT_TRUE(has(walk({2, 4}, 0, 6).second, "run ends cover 4 of 6 rows"));
}

TEST(RunEndArray, ValidityFollowsTheValues) {
  const ArrayRef ends = prim<uint8_t>({2, 4, 6});
  // Values of a nullable type without nulls give all valid, so the rows remain nullable as well.
  EXPECT_EQ(runs<uint8_t>({2, 4, 6}, prim<int32_t>({1, 2, 3}, Nullability::Nullable), 0, 6).validity()->kind(),
            Validity::Kind::AllValid);
  // The zeros are only fillers; the validity alone makes these values null.
  const ArrayRef all_null = PrimitiveArray::from_values<int32_t>({0, 0, 0}, Validity::all_invalid()).into_array();
  EXPECT_EQ(runs<uint8_t>({2, 4, 6}, all_null, 0, 6).validity()->kind(), Validity::Kind::AllInvalid);
  // The window covers positions 1 to 4: one row of the first run, two of the null run and one of
  // the last. That gives the validity bits 1, 0, 0, 1 expected below.
  const ArrayRef array = runs<uint8_t>({2, 4, 6}, nullable<int32_t>({1, std::nullopt, 3}), 1, 4);
  const Validity validity = *array.validity();
  ASSERT_TRUE(validity.is_array());
  // A run-end array of booleans over the same runs, not an expansion.
  const std::optional<RunEndArray> bits = RunEndArray::from_array(validity.array());
  ASSERT_TRUE(bits.has_value());
  // Compares identity, not contents: the validity has to share the very same ends child.
  EXPECT_TRUE(bits->ends().ptr_eq(RunEndArray::from_array(array)->ends()));
  // Shared ends still count stored positions, so the offset must come along with them; at offset 0
  // the bits would be shifted by one row.
  EXPECT_EQ(bits->offset(), 1u);
  EXPECT_EQ(rows_of(validity.array()), (Ints{1, 0, 0, 1}));
}

TEST(RunEndArray, TableOperations) {
  const ArrayRef array = runs<uint8_t>({3, 5, 8}, prim<int32_t>({10, 20, 30}), 3, 5);
  EXPECT_TRUE(has(to_debug_string(array), R"(ArrayData { encoding: Id("tarnel.runend"), inner: RunEndData { offset: 3 } })"));
  std::string metadata;
  array.vtable().fmt_metadata(array, metadata);
  EXPECT_EQ(metadata, "offset: 3");
  // The names follow the order of the slots, ends first and then values, which is also the order
  // used when an array is rebuilt from parts.
  EXPECT_EQ(array.vtable().children_names(array), (std::vector<std::string>{"ends", "values"}));
  // The data lies in the two children, so the array has no buffer of its own and must refuse to be
  // given one.
  EXPECT_EQ(array.vtable().nbuffers(array), 0u);
  const TarnelResult<ArrayRef> rebuffered = array.vtable().with_buffers(array, {BufferHandle()});
  ASSERT_FALSE(rebuffered.ok());
  EXPECT_TRUE(has(rebuffered.error().to_string(), "Array tarnel.runend expects 0 buffers, got 1"));
  // The second array is built separately, so this equality rests on contents and not on shared
  // children.
  EXPECT_TRUE(array.array_eq(runs<uint8_t>({3, 5, 8}, prim<int32_t>({10, 20, 30}), 3, 5), EqPrecision::Value));
  // Only the offset differs, yet the rows do too: from offset 2 they are 10, 20, 20, 30, 30, and
  // from offset 3 they are 20, 20, 30, 30, 30.
  EXPECT_FALSE(array.array_eq(runs<uint8_t>({3, 5, 8}, prim<int32_t>({10, 20, 30}), 2, 5), EqPrecision::Value));
}

}  // namespace
}  // namespace tarnel::runend
