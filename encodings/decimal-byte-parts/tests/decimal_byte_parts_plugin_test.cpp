// Construction checks, the metadata message, the rebuild of a serialized node
// with its checks, the round trip through the array serializer with corrupted
// messages, and what the registration adds to a session.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/session.hpp>
#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/testing/serialization_checks.hpp>
#include <tarnel/testing/registered_kernels.hpp>
#include <tarnel/utils/debug.hpp>

#include "decimal_byte_parts_test_env.hpp"

namespace tarnel::decimal_byte_parts {
namespace {

using namespace testing;

// The metadata is pinned byte by byte: the plugin's output is compared with handwritten messages,
// and the same messages are fed back to rebuild arrays. Malformed messages, types and children go
// the same way and must come back as errors. Later tests pass whole arrays through the serializer,
// undamaged and damaged, and then look up by id what the registration put into the session. One
// shared session serves all of them.
constexpr Nullability kNN = Nullability::NonNullable;
constexpr Nullability kN = Nullability::Nullable;
const DType kDecimal = DType::decimal(DecimalDType(18, 2), kNN);

std::vector<uint8_t> bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, const std::vector<uint8_t>& metadata,
                               std::vector<ArrayRef> children) {
  const ArrayPluginRef plugin = array_plugin<DecimalBytePartsPlugin>();
  // The empty braces stand for the buffers: the encoding has none of its own, as all its data sits
  // in the child.
  return plugin.deserialize(dtype, len, metadata, {}, ArrayChildrenVec(std::move(children)), session());
}

TEST(DecimalBytePartsPlugin, MetadataBytesAndRebuild) {
  const ArrayPluginRef plugin = array_plugin<DecimalBytePartsPlugin>();
  // The first byte, 0x08, is the protobuf tag of field 1 as a varint (1 << 3 | 0), and the second
  // is the part's type code, 4 to 7 for i8 to i64.
  const struct {
    ArrayRef msp;
    std::vector<uint8_t> metadata;
  } cases[] = {
      {part<int8_t>({1, -2}), bytes({0x08, 0x04})},
      {part<int16_t>({1, -2}), bytes({0x08, 0x05})},
      {part<int32_t>({1, -2}), bytes({0x08, 0x06})},
      {part<int64_t>({1, -2}), bytes({0x08, 0x07})},
  };
  for (const auto& c : cases) {
    const ArrayRef array = byte_parts(c.msp, 18, 2);
    EXPECT_EQ(*plugin.serialize_metadata(array), c.metadata);
    // Precision and scale are not in the message; they come from the dtype given to the rebuild.
    const TarnelResult<ArrayRef> back = rebuild(kDecimal, 2, c.metadata, {c.msp});
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(rows_of(*back), (Values{1, -2}));
  }
  // An unknown field is skipped; the last of repeated values wins.
  EXPECT_TRUE(rebuild(kDecimal, 1, bytes({0x18, 0x05, 0x08, 0x06, 0x08, 0x07}), {part<int64_t>({1})}).ok());
}

TEST(DecimalBytePartsPlugin, MalformedNodesAreErrors) {
  const ArrayRef i64 = part<int64_t>({1});
  // An absent field 1 reads as zero, the code of u8, and so does the unknown code 11; both then
  // fail because the part must be signed. 0x10 is the tag of field 2, so 0x10 0x01 asks for one
  // lower part, and 0x10 alone ends before its value. 0x0A is field 1 with wire type 2, where a
  // varint belongs. The length case declares two rows over a child of one.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"not a decimal", rebuild(DType::primitive(PType::I64, kNN), 1, bytes({0x08, 0x07}), {i64}),
       "decoding decimal but given non decimal dtype i64"},
      {"empty metadata asks for u8", rebuild(kDecimal, 1, bytes({}), {part<uint8_t>({1})}),
       "decimal bytes parts, first part must be a signed array"},
      {"code 11 reads as u8", rebuild(kDecimal, 1, bytes({0x08, 0x0B}), {part<uint8_t>({1})}),
       "decimal bytes parts, first part must be a signed array"},
      {"lower parts", rebuild(kDecimal, 1, bytes({0x08, 0x07, 0x10, 0x01}), {i64}),
       "lower_part_count > 0 not currently supported"},
      {"wire type 2 on field 1", rebuild(kDecimal, 1, bytes({0x0A, 0x00}), {i64}),
       "DecimalBytesPartsMetadata.zeroth_child_ptype"},
      {"truncated", rebuild(kDecimal, 1, bytes({0x10}), {i64}), "DecimalBytesPartsMetadata.lower_part_count"},
      {"no child", rebuild(kDecimal, 1, bytes({0x08, 0x07}), {}), ""},
      {"length", rebuild(kDecimal, 2, bytes({0x08, 0x07}), {i64}), ""},
      {"float part", rebuild(kDecimal, 1, bytes({0x08, 0x0A}), {part<double>({1})}),
       "decimal bytes parts, first part must be a signed array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
  // Construction in memory applies the same signedness check as the rebuild, so neither way admits
  // a u16 part.
  EXPECT_TRUE(has(error_text(DecimalBytePartsArray::try_new(part<uint16_t>({1}), 5, 0)),
                  "decimal bytes parts, first part must be a signed array"));
}

TEST(DecimalBytePartsArray, ValidityNamesAndDebugForm) {
  const ArrayRef plain = byte_parts(part<int32_t>({1, 2}), 9, 2);
  // The array keeps no validity of its own: the kind follows the part, non-nullable here and an
  // array of flags once a row is null.
  EXPECT_EQ(plain.validity()->kind(), Validity::Kind::NonNullable);
  const ArrayRef with_nulls = byte_parts(part<int32_t>({1, std::nullopt}), 9, 2);
  EXPECT_EQ(with_nulls.validity()->kind(), Validity::Kind::Array);
  // With no lower parts, the most significant part is the only child.
  EXPECT_EQ(plain.nchildren(), 1u);
  EXPECT_EQ(plain.vtable().children_names(plain), std::vector<std::string>{"msp"});
  EXPECT_TRUE(has(to_debug_string(plain), "DecimalBytePartsData { _lower_parts: [] }")) << to_debug_string(plain);
  // The buffer count is checked even for an empty handle, and the message names the encoding and
  // both counts.
  EXPECT_EQ(error_text(plain.vtable().with_buffers(plain, {BufferHandle()})),
            "Other error: Array tarnel.decimal_byte_parts expects 0 buffers, got 1");
}

// The three samples cover a part at the edges of i8, a null between values that need i64, and a
// column without rows.
std::vector<ArrayRef> sample_arrays() {
  return {
      byte_parts(part<int8_t>({1, -128, 127}), 3, 1),
      byte_parts(part<int64_t>({99'999'999'999, std::nullopt, -5}), 12, 2),
      byte_parts(part<int16_t>({}), 4, 0),
  };
}

TEST(DecimalBytePartsSerialize, RoundTripsAndSurvivesCorruption) {
  // The seed is fixed so that a failing run can be repeated, and the generator runs on through the
  // samples instead of starting again for each.
  std::mt19937_64 rng(0xdec);
  for (const ArrayRef& array : sample_arrays()) {
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    ASSERT_TRUE(back.has_value());
    // The undamaged round trip is checked first, so a failure here cannot come from the damage
    // done below.
    EXPECT_EQ(rows_of(*back), rows_of(array));
    test::read_damaged(array, session(), rng, test::DamagedReads(1500, 8, 8, DType::decimal(DecimalDType(2, 0), kN)));
  }
}

TEST(DecimalBytePartsRegistration, AddsPluginKernelsAndAggregate) {
  const TarnelSession& s = session();
  // The plugin is looked up by encoding id, as a reader of serialized arrays needs it.
  EXPECT_TRUE(s.get_or_insert_default<ArraySession>()->find(DecimalByteParts::id()).has_value());
  const struct {
    const char* parent;
    const char* kernel;
  } rows[] = {
      {"tarnel.binary",
       "RegisteredExecuteParentKernel { _child: DecimalByteParts, kernel: CompareExecuteAdaptor(DecimalByteParts) }"},
      {"tarnel.dict",
       "RegisteredExecuteParentKernel { _child: DecimalByteParts, kernel: TakeExecuteAdaptor(DecimalByteParts) }"},
  };
  for (const auto& row : rows) {
    // Comparing with a list of one also catches a kernel registered twice or a second one under
    // the same parent. The text includes the adaptor and encoding names, so renaming either shows
    // up here.
    EXPECT_EQ(test::parent_kernels(s, Id(row.parent), DecimalByteParts::id()), std::vector<std::string>{row.kernel}) << row.parent;
  }
  // Aggregates are found by the pair of aggregate id and encoding id; the answer is the name given
  // to the kernel where it is defined.
  EXPECT_EQ(test::aggregate_kernel(s, Id("tarnel.is_constant"), DecimalByteParts::id()), "DecimalBytePartsIsConstantKernel");
}

}  // namespace
}  // namespace tarnel::decimal_byte_parts
