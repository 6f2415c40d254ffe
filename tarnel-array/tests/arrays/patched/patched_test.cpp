// Patched arrays: values through the lanes, execution, slices that keep the
// patched form, and the serialized form with its checks.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

template <NativePType T>
ArrayRef values(std::vector<T> v) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), Validity::non_nullable()).into_array();
}

ArrayRef iota(int32_t n) {
  std::vector<int32_t> v(n);
  for (int32_t i = 0; i < n; ++i) v[i] = i;
  return values(std::move(v));
}

// 2000 rows in two chunks of two lanes: row 3 (chunk 0, lane 1) patched to
// 100 and row 1030 (chunk 1, position 6, lane 0) to 200.
ArrayRef fixture() {
  return *PatchedArray::try_new(iota(2000), 2, 0, values<uint32_t>({0, 0, 1, 2, 2}), values<uint16_t>({3, 6}),
                                values<int32_t>({100, 200}));
}

std::vector<int32_t> executed(const ArrayRef& array) {
  ExecutionCtx ctx(array_library_session());
  PrimitiveArray out = *to_primitive(array, ctx);
  auto s = out.as_slice<int32_t>();
  return {s.begin(), s.end()};
}

TEST(PatchedArray, LaneOffsetsCoverEveryChunkAndLane) {
  struct Case {
    uint64_t len, offset, n_lanes, expected;
  };
  for (const Case c : {Case{3000, 24, 16, 49}, Case{1000, 24, 16, 17}, Case{0, 0, 4, 1}, Case{1, 0, 32, 33}}) {
    EXPECT_EQ(PatchedArray::lane_offsets_len(c.len, c.offset, c.n_lanes), c.expected) << c.len << "+" << c.offset;
  }
}

TEST(PatchedArray, ValuesComeFromThePatchesWhereThereAreAny) {
  ArrayRef array = fixture();
  ExecutionCtx ctx(array_library_session());
  EXPECT_EQ(*array.scalar_at(3, ctx), Scalar::from_i32(100));
  EXPECT_EQ(*array.scalar_at(1030, ctx), Scalar::from_i32(200));
  EXPECT_EQ(*array.scalar_at(6, ctx), Scalar::from_i32(6));  // position 6 of chunk 0 is not patched
  std::vector<int32_t> all = executed(array);
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all[3], 100);
  EXPECT_EQ(all[1030], 200);
  EXPECT_EQ(all[1029], 1029);
  EXPECT_EQ(array.vtable().slot_name(array, 2), "patch_indices");
  EXPECT_FALSE(array.vtable().nth_child(array, 4).has_value());
}

TEST(PatchedArray, SlicesKeepThePatchedForm) {
  ArrayRef array = fixture();
  EXPECT_TRUE(array.slice(0, 2000)->ptr_eq(array));
  auto empty = array.slice(5, 5);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->is<Primitive>());
  EXPECT_EQ(empty->len(), 0u);

  // Rows [2, 1031) start at position 2 of chunk 0 and reach into chunk 1.
  auto sliced = array.slice(2, 1031);
  ASSERT_TRUE(sliced.ok()) << sliced.error().to_string();
  ASSERT_TRUE(sliced->is<Patched>());
  EXPECT_EQ(PatchedArray::from_array(*sliced)->offset(), 2u);
  std::vector<int32_t> rows = executed(*sliced);
  EXPECT_EQ(rows[1], 100);
  EXPECT_EQ(rows[1028], 200);

  // Rows [1000, 1030) touch chunk 1 but end before its patched row.
  std::vector<int32_t> before = executed(*array.slice(1000, 1030));
  EXPECT_EQ(before.back(), 1029);
  // Rows [1024, 2000) start a chunk later: the chunk-0 patch is not theirs.
  std::vector<int32_t> later = executed(*array.slice(1024, 2000));
  EXPECT_EQ(later[6], 200);
  EXPECT_EQ(later[3], 1027);
}

TEST(PatchedArray, MetadataRoundTripsAndDecodesWithDefaults) {
  auto bytes = PatchedArray::serialize_metadata(fixture());
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, (std::vector<uint8_t>{0x08, 0x02, 0x10, 0x02}));  // offset 0 omitted

  ArrayChildrenVec children({iota(2000), values<uint32_t>({0, 0, 1, 2, 2}), values<uint16_t>({3, 6}),
                             values<int32_t>({100, 200})});
  const std::vector<uint8_t> with_unknown_field = {0x08, 0x02, 0x10, 0x02, 0x38, 0x05};  // field 7 skipped
  auto parts = PatchedArray::deserialize(kI32, 2000, with_unknown_field, children);
  ASSERT_TRUE(parts.ok()) << parts.error().to_string();
  EXPECT_EQ(parts->data.n_lanes, 2u);
  EXPECT_EQ(parts->data.offset, 0u);

  // Field 2 as a length-delimited field.
  const std::vector<uint8_t> wrong_wire = {0x12, 0x00};
  auto refused = PatchedArray::deserialize(kI32, 2000, wrong_wire, children);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Protobuf);
  EXPECT_NE(refused.error().to_string().find("PatchedMetadata"), std::string::npos);
  EXPECT_NE(refused.error().to_string().find("n_lanes"), std::string::npos);
}

// Positions go to lanes modulo the lane count, so a node read with zero
// lanes (or lanes that do not split a chunk) is refused, not divided by.
TEST(PatchedArray, CorruptLayoutsAreErrors) {
  ArrayRef plugin_input[] = {iota(4), values<uint32_t>({0}), values<uint16_t>({}), values<int32_t>({})};
  ArrayChildrenVec children(std::vector<ArrayRef>(std::begin(plugin_input), std::end(plugin_input)));
  auto zero_lanes = array_plugin<PatchedPlugin>().deserialize(kI32, 4, {}, {}, children, array_library_session());
  ASSERT_FALSE(zero_lanes.ok());
  EXPECT_EQ(zero_lanes.error().to_string(), "Other error: PatchedArray n_lanes 0 does not divide a chunk of 1024 rows");

  struct Case {
    const char* name;
    ArrayRef lane_offsets;
    ArrayRef indices;
    const char* message;
  };
  const Case cases[] = {
      {"range past the patches", values<uint32_t>({0, 3}), values<uint16_t>({1}),
       "Other error: PatchedArray lane 0 has the range 0..3"},
      {"position past the chunk", values<uint32_t>({0, 1}), values<uint16_t>({2000}),
       "Other error: PatchedArray patch index 2000 lies outside its chunk"},
  };
  for (const Case& c : cases) {
    const size_t n = c.indices.len();
    std::vector<int32_t> patch(n, 7);
    ArrayRef array = *PatchedArray::try_new(iota(4), 1, 0, c.lane_offsets, c.indices, values(patch));
    ExecutionCtx ctx(array_library_session());
    auto result = execute_until_canonical(array, ctx);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().to_string(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
