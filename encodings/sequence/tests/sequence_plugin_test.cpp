// The metadata message, the rebuild of a serialized node with its checks, the
// round trip through the array serializer, corrupted messages, and what the
// registration adds to a session.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/session.hpp>
#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/testing/serialization_checks.hpp>
#include <tarnel/testing/registered_kernels.hpp>
#include <tarnel/utils/debug.hpp>

#include "sequence_test_env.hpp"

namespace tarnel::sequence {
namespace {

using namespace sequence_testing;

// Takes ints so that plain literals can be listed; each is narrowed to one byte and must lie in 0
// to 255.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, const std::vector<uint8_t>& metadata,
                               std::vector<BufferHandle> buffers = {}, std::vector<ArrayRef> children = {}) {
  // Goes through the plugin's own `deserialize`, with the dtype and length given by the caller
  // because the metadata holds neither. Buffers and children default to none, which is the only
  // form a sequence node accepts.
  const ArrayPluginRef plugin = array_plugin<SequencePlugin>();
  return plugin.deserialize(dtype, len, metadata, buffers, ArrayChildrenVec(std::move(children)), session());
}

const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);

TEST(SequencePlugin, MetadataBytes) {
  // The kind of value written follows the element type: signed columns and unsigned columns give
  // different bytes for the same base 0 and multiplier 1. The row count, 4 or 8192, does not
  // appear in the bytes.
  EXPECT_EQ(encode_sequence_metadata(seq<int64_t>(5, 3, 4).data<Sequence>()),
            hex({0x0A, 0x02, 0x18, 0x0A, 0x12, 0x02, 0x18, 0x06}));
  EXPECT_EQ(encode_sequence_metadata(seq<uint64_t>(0, 1, 4).data<Sequence>()),
            hex({0x0A, 0x02, 0x20, 0x00, 0x12, 0x02, 0x20, 0x01}));
  EXPECT_EQ(encode_sequence_metadata(seq<int64_t>(0, 1, 8192).data<Sequence>()),
            hex({0x0A, 0x02, 0x18, 0x00, 0x12, 0x02, 0x18, 0x02}));
}

TEST(SequencePlugin, RebuildsWithoutInitialStatistics) {
  const TarnelResult<ArrayRef> rebuilt = rebuild(kI64, 4, hex({0x0A, 0x02, 0x18, 0x0A, 0x12, 0x02, 0x18, 0x06}));
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
  EXPECT_TRUE(rebuilt->array_eq(seq<int64_t>(5, 3, 4), EqPrecision::Value));
  // Equality above is about values, so the empty statistics need a check of their own.
  EXPECT_TRUE(rebuilt->statistics().to_owned().empty());
  // A field the message does not define is skipped.
  EXPECT_TRUE(rebuild(kI64, 4, hex({0x0A, 0x02, 0x18, 0x0A, 0x18, 0x05, 0x12, 0x02, 0x18, 0x06})).ok());
}

TEST(SequencePlugin, MalformedNodesAreErrors) {
  const ArrayRef child = seq<int64_t>(0, 1, 4);
  const std::vector<uint8_t> good = hex({0x0A, 0x02, 0x18, 0x0A, 0x12, 0x02, 0x18, 0x06});
  // Each rebuild runs while this table is being filled, before the loop starts, so the loop only
  // inspects finished results. The null base case uses a nullable dtype, which leaves the null
  // itself as the reason for the refusal.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    // Searched for as a part of the error text. An empty string is found in any text, so the u8
    // case checks only that the rebuild fails.
    const char* expected;
  } cases[] = {
      {"a buffer", rebuild(kI64, 4, good, {BufferHandle()}), "SequenceArray expects 0 buffers, got 1"},
      {"a child", rebuild(kI64, 4, good, {}, {child}), "SequenceArray expects 0 children, got 1"},
      {"empty metadata", rebuild(kI64, 4, {}), "base required"},
      {"base only", rebuild(kI64, 4, hex({0x0A, 0x02, 0x18, 0x0A})), "multiplier required"},
      {"truncated", rebuild(kI64, 4, hex({0x0A, 0x02, 0x18})), "SequenceMetadata"},
      {"wrong wire type", rebuild(kI64, 4, hex({0x08, 0x01})), "SequenceMetadata.base"},
      {"null base", rebuild(kI64.as_nullable(), 4, hex({0x0A, 0x02, 0x08, 0x00, 0x12, 0x02, 0x18, 0x06})),
       "cannot hold a null value"},
      {"zero length", rebuild(kI64, 0, good), "SequenceArray length must be greater than zero"},
      {"utf8", rebuild(DType::utf8(Nullability::NonNullable), 4, good),
       "only primitive dtypes are supported in SequenceArray currently"},
      {"u8 out of range", rebuild(DType::primitive(PType::U8, Nullability::NonNullable), 4,
                                  hex({0x0A, 0x03, 0x20, 0xAC, 0x02, 0x12, 0x02, 0x20, 0x01})), ""},
      // base + multiplier * (len - 1) beyond i64: an error, never a stop.
      {"last value overflows", rebuild(kI64, 3, hex({0x0A, 0x0B, 0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0x01, 0x12, 0x02, 0x18, 0x02})),
       "last value computation overflows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A rebuild that succeeds ends the whole test here, because the next line reads the error,
    // which exists only on failure.
    ASSERT_FALSE(c.result.ok());
    EXPECT_NE(c.result.error().to_string().find(c.expected), std::string::npos) << c.result.error().to_string();
  }
}

TEST(SequenceSerialize, RoundTripsByteForByte) {
  // Covers signed and unsigned types, a falling nullable sequence from 50 to 0, and a single row
  // with multiplier 0, a step that `sequence_encode` does not produce for two equal rows but that
  // a node may hold.
  const ArrayRef arrays[] = {seq<int64_t>(5, 3, 4), seq<uint64_t>(0, 1, 8192), seq<int8_t>(50, -10, 6, Nullability::Nullable),
                             seq<uint16_t>(7, 0, 1)};
  for (const ArrayRef& array : arrays) {
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    ASSERT_TRUE(back.has_value());
    // Both sides are executed to plain values, so this compares the rows that a reader would see.
    EXPECT_EQ(values_of(*back), values_of(array));
  }
}

TEST(SequenceSerialize, CorruptMessagesGiveErrorsNeverStops) {
  // The fixed seed makes the damage repeatable. One generator serves all three arrays in turn, so
  // changing an earlier array can change the damage done to the later ones.
  std::mt19937_64 rng(0x5e9);
  // The u8 sequence ends at 1 + 254 = 255, the maximum of its type, so a claimed length even one
  // row longer already overflows. The i16 one falls to 30000 - 2 * 999 = 28002 and has room left.
  for (const ArrayRef& array : {seq<int64_t>(-7, 3, 100), seq<uint8_t>(1, 1, 255), seq<int16_t>(30000, -2, 1000)}) {
    // The reader's own length, too: a length the two numbers cannot reach is an error.
    EXPECT_GT(test::read_damaged(array, session(), rng, test::DamagedReads(3000, 70000, 64)), 0u);
  }
}

TEST(SequenceRegistration, AddsPluginKernelsAndAggregates) {
  const TarnelSession& s = session();
  EXPECT_TRUE(s.get_or_insert_default<ArraySession>()->find(Sequence::id()).has_value());
  // The kernels are compared by their debug text, so renaming an adaptor or a field of the printed
  // form breaks these rows. The take kernel is looked up under the dict parent.
  const struct {
    const char* parent;
    const char* kernel;
  } rows[] = {
      {"tarnel.binary", "RegisteredExecuteParentKernel { _child: Sequence, kernel: CompareExecuteAdaptor(Sequence) }"},
      {"tarnel.filter", "RegisteredExecuteParentKernel { _child: Sequence, kernel: FilterExecuteAdaptor(Sequence) }"},
      {"tarnel.dict", "RegisteredExecuteParentKernel { _child: Sequence, kernel: TakeExecuteAdaptor(Sequence) }"},
  };
  for (const auto& row : rows) {
    // The expected list has exactly one entry, so a second kernel registered for the same parent
    // and child fails the test as well as a missing one.
    EXPECT_EQ(test::parent_kernels(s, Id(row.parent), Sequence::id()), std::vector<std::string>{row.kernel}) << row.parent;
  }
  // Aggregate kernels are found by the aggregate's id together with the encoding's id, not by a
  // parent array.
  EXPECT_EQ(test::aggregate_kernel(s, Id("tarnel.min_max"), Sequence::id()), "SequenceMinMaxKernel");
  EXPECT_EQ(test::aggregate_kernel(s, Id("tarnel.is_sorted"), Sequence::id()), "SequenceIsSortedKernel");
}

}  // namespace
}  // namespace tarnel::sequence
