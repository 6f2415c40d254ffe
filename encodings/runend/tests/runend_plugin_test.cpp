// The metadata message, the rebuild of a serialized node with its checks, the
// round trip through the array serializer, corrupted messages, and what the
// registration adds to a session.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/session.hpp>
#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/testing/serialization_checks.hpp>
#include <tarnel/testing/registered_kernels.hpp>
#include <tarnel/utils/debug.hpp>

#include "runend_test_env.hpp"
#include "tarnel/runend/runend_compress.hpp"

namespace tarnel::runend {
namespace {

using namespace runend_testing;

// Each int is converted to one byte, so only 0 to 255 come through unchanged.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

// Calls the plugin's deserialize directly, without the array serializer, so a test can pair
// metadata with children that no valid array would have. The result is returned unopened because
// many callers expect an error and read its text.
TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, const std::vector<uint8_t>& metadata,
                               std::vector<ArrayRef> children, std::vector<BufferHandle> buffers = {}) {
  const ArrayPluginRef plugin = array_plugin<RunEndPlugin>();
  return plugin.deserialize(dtype, len, metadata, buffers, ArrayChildrenVec(std::move(children)), session());
}

TEST(RunEndPlugin, MetadataBytes) {
  const auto bytes = [](const ArrayRef& array) { return encode_runend_metadata(*RunEndArray::from_array(array)); };
  // Type code 2 stands for u32 and 2 is the run count; the offset is zero and therefore absent.
  EXPECT_EQ(bytes(runs<uint32_t>({3, 5}, prim<int32_t>({1, 2}), 0, 5)), hex({0x08, 0x02, 0x10, 0x02}));
  // The code of u8 is itself zero, so with no runs and no offset nothing is left to write.
  EXPECT_EQ(bytes(runs<uint8_t>({}, prim<int32_t>({}), 0, 0)), hex({}));
  // The offset 300 is 2 * 128 + 44: the low seven bits go first with the continuation bit set,
  // 0xAC, and then 0x02.
  EXPECT_EQ(bytes(runs<uint16_t>({400}, prim<int32_t>({1}), 300, 5)), hex({0x08, 0x01, 0x10, 0x01, 0x18, 0xAC, 0x02}));
}

TEST(RunEndPlugin, RebuildsFromChildren) {
  const TarnelResult<ArrayRef> rebuilt =
      rebuild(kI32, 5, hex({0x08, 0x02, 0x10, 0x02}), {prim<uint32_t>({3, 5}), prim<int32_t>({1, 2})});
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
  EXPECT_EQ(rows_of(*rebuilt), (Ints{1, 1, 1, 2, 2}));
  // Unknown fields are skipped; an unknown type number reads as u8.
  EXPECT_TRUE(rebuild(kI32, 5, hex({0x08, 0x0B, 0x20, 0x01, 0x10, 0x02}), {prim<uint8_t>({3, 5}), prim<int32_t>({1, 2})}).ok());
  // Only the two children are asked for: the buffer list and a third child are not read.
  EXPECT_TRUE(rebuild(kI32, 5, hex({0x10, 0x02}), {prim<uint8_t>({3, 5}), prim<int32_t>({1, 2}), prim<int32_t>({9})},
                      {BufferHandle()})
                  .ok());
  // No rows read no run, so the ends that bound nothing are not checked.
  const TarnelResult<ArrayRef> no_rows =
      rebuild(kI32, 0, hex({0x10, 0x02, 0x18, 0x09}), {prim<uint8_t>({3, 7}), prim<int32_t>({1, 2})});
  // Offset 9 lies past both ends, 3 and 7, and passes only because the length is 0; with one row,
  // the same offset is an error in the malformed cases below. An array with no runs at all is
  // stricter: there even an empty one must have offset 0.
  ASSERT_TRUE(no_rows.ok()) << no_rows.error().to_string();
  EXPECT_EQ(rows_of(*no_rows), Ints{});
}

// Nodes that a damaged file can hold: every one is an error, never a stop.
TEST(RunEndPlugin, MalformedNodesAreErrors) {
  // The type field is absent and so reads as 0, which is u8, matching the ends below. With these
  // children and 5 rows the node is valid, so a case that uses it fails only through the part it
  // changes.
  const std::vector<uint8_t> two_u8_runs = hex({0x10, 0x02});
  const ArrayRef ends = prim<uint8_t>({3, 5});
  const ArrayRef values = prim<int32_t>({1, 2});
  // The rebuilds run while this table is filled, before the loop sets a trace, so a stop in one of
  // them would end the test without a case name. In the case with offset 300, the offset exceeds
  // what a u8 end can hold; the message must still say 300, not the 44 that is left after
  // narrowing to a byte.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"one child", rebuild(kI32, 5, two_u8_runs, {ends}), "Child index 1 out of bounds for 1 children"},
      {"truncated metadata", rebuild(kI32, 5, hex({0x10}), {ends, values}), "RunEndMetadata.num_runs"},
      {"wrong wire type", rebuild(kI32, 5, hex({0x12, 0x00}), {ends, values}), "RunEndMetadata.num_runs"},
      {"signed ends", rebuild(kI32, 5, hex({0x08, 0x06, 0x10, 0x02}), {prim<int32_t>({3, 5}), values}),
       "run ends must be unsigned integers, was i32"},
      {"runs disagree with the children", rebuild(kI32, 5, hex({0x10, 0x03}), {ends, values}), ""},
      {"no runs but rows", rebuild(kI32, 4, hex({}), {prim<uint8_t>({}), prim<int32_t>({})}),
       "RunEndArray without runs must be empty, got length 4"},
      {"no runs but an offset", rebuild(kI32, 0, hex({0x18, 0x02}), {prim<uint8_t>({}), prim<int32_t>({})}),
       "non-zero offset provided for empty RunEndArray"},
      {"decreasing ends", rebuild(kI32, 5, two_u8_runs, {prim<uint8_t>({5, 3}), values}),
       "Runend ends must be monotonic, got 3 after 5"},
      {"offset past the first end", rebuild(kI32, 1, hex({0x10, 0x02, 0x18, 0x04}), {ends, values}),
       "First run end 3 must be >= offset 4"},
      {"offset past every end", rebuild(kI32, 1, hex({0x10, 0x02, 0x18, 0x09}), {ends, values}),
       "First run end 3 must be >= offset 9"},
      {"rows past the last end", rebuild(kI32, 6, two_u8_runs, {ends, values}),
       "Last run end 5 must be >= offset+length 6"},
      {"offset beyond the ends type", rebuild(kI32, 1, hex({0x10, 0x02, 0x18, 0xAC, 0x02}), {ends, values}),
       "First run end 3 must be >= offset 300"},
      {"values of another type", rebuild(kI32, 5, two_u8_runs, {ends, prim<int64_t>({1, 2})}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The error is read only after the result is known to have failed. A case that wrongly
    // succeeds ends the whole test here, so the later cases are not checked.
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
}

// Covers the four widths of ends, values with and without nulls, strings, booleans, windows that
// start inside a run, and an array without runs. Offset 2 with first end 3, for example, leaves
// one row of the first run. A new encoding path for ends or values needs a sample here to be
// reached by both serializer tests.
std::vector<ArrayRef> sample_arrays() {
  const std::vector<std::optional<std::string_view>> words = {"alpha", std::nullopt, "a value longer than twelve"};
  return {
      runs<uint8_t>({3, 5, 9}, prim<int32_t>({7, 8, 9}), 2, 5),
      runs<uint16_t>({1000, 1500}, nullable<int64_t>({-4, std::nullopt}), 0, 1500),
      runs<uint32_t>({2, 4, 6}, VarBinViewArray::from_values(words, DType::utf8(Nullability::Nullable)).into_array(), 1, 4),
      runs<uint64_t>({3, 8}, BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array(), 0, 8),
      runs<uint8_t>({}, prim<double>({}), 0, 0),
  };
}

TEST(RunEndSerialize, RoundTripsByteForByte) {
  for (const ArrayRef& array : sample_arrays()) EXPECT_TRUE(test::round_trip(array, session()).has_value());
}

TEST(RunEndSerialize, CorruptMessagesGiveErrorsNeverStops) {
  // The fixed seed makes a failure repeatable. The generator is shared by the samples in turn, so
  // adding or reordering samples changes the damage done to those after them.
  std::mt19937_64 rng(0x5ee);
  for (const ArrayRef& array : sample_arrays()) {
    // The reader's own length, too: a window the runs cannot cover is an error.
    EXPECT_GT(test::read_damaged(array, session(), rng, test::DamagedReads(1500, 3000, 64)), 0u);
  }
}

TEST(RunEndRegistration, AddsPluginKernelsAndAggregates) {
  const TarnelSession& s = session();
  EXPECT_TRUE(s.get_or_insert_default<ArraySession>()->find(RunEnd::id()).has_value());
  const ArrayPluginRef plugin = array_plugin<RunEndPlugin>();
  // The plugin must answer to its own id and refuse that of another encoding.
  EXPECT_TRUE(plugin.is(Id("tarnel.runend")));
  EXPECT_FALSE(plugin.is(Id("tarnel.sequence")));
  // For each parent, the kernels in the order the session lists them. Whole vectors are compared,
  // so a missing kernel, an extra one or a changed order fails the test.
  const struct {
    const char* parent;
    std::vector<std::string> kernels;
  } rows[] = {
      {"tarnel.binary", {"CompareExecuteAdaptor(RunEnd)", "RunEndPushDownKernel"}},
      {"tarnel.filter", {"FilterExecuteAdaptor(RunEnd)"}},
      {"tarnel.dict", {"TakeExecuteAdaptor(RunEnd)", "RunEndTakeFrom"}},
      {"tarnel.slice", {"RunEndSliceKernel"}},
      {"tarnel.cast", {"CastExecuteAdaptor(RunEnd)"}},
      {"tarnel.fill_null", {"FillNullExecuteAdaptor(RunEnd)"}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> registered;
    for (const std::string& kernel : row.kernels) {
      // Only the kernel name differs between rows; the rest of the debug text is the same for each
      // and is added here.
      registered.push_back("RegisteredExecuteParentKernel { _child: RunEnd, kernel: " + kernel + " }");
    }
    EXPECT_EQ(test::parent_kernels(s, Id(row.parent), RunEnd::id()), registered) << row.parent;
  }
  // Unlike the parents above, an aggregate function has a single kernel for this encoding, so one
  // name is compared.
  const struct {
    const char* function;
    const char* kernel;
  } aggregates[] = {{"tarnel.min_max", "RunEndMinMaxKernel"},
                    {"tarnel.is_constant", "RunEndIsConstantKernel"},
                    {"tarnel.is_sorted", "RunEndIsSortedKernel"}};
  for (const auto& row : aggregates) {
    EXPECT_EQ(test::aggregate_kernel(s, Id(row.function), RunEnd::id()), row.kernel) << row.function;
  }
}

}  // namespace
}  // namespace tarnel::runend
