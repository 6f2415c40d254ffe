// Patched arrays: values through the lanes, execution, slices that keep the
// patched form, and the serialized form with its checks.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/builders/primitive_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/stops.hpp"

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

TEST(PatchedArray, HasFourChildren) {
  const PatchedArray patched = *PatchedArray::from_array(fixture());
  EXPECT_TRUE(patched.child(3).ptr_eq(patched.array().slots()[3]));
  EXPECT_STOPS((void)patched.child(4), "Other error: invalid child index for PatchedArray: 4");
}

// Appending writes the patches over the rows the inner array appended: rows
// already in the builder stay, and a slice's offset places its patches.
TEST(PatchedArray, AppendingPatchesOnlyTheAppendedRows) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef whole = fixture();
  const ArrayRef tail = *whole.slice(1000, 2000);  // row 30 is row 1030 of the whole array
  std::unique_ptr<ArrayBuilder> builder = *try_builder_with_capacity(kI32, 4000);
  auto* ints = builder_as<PrimitiveBuilder<int32_t>>(*builder);
  ASSERT_NE(ints, nullptr);
  for (int32_t v : {-1, -2, -3}) ints->append_value(v);
  ASSERT_TRUE(whole.append_to_builder(*builder, ctx).ok());
  ASSERT_TRUE(tail.append_to_builder(*builder, ctx).ok());
  const std::vector<int32_t> out = executed(builder->finish());
  ASSERT_EQ(out.size(), 3003u);
  EXPECT_EQ((std::vector<int32_t>(out.begin(), out.begin() + 3)), (std::vector<int32_t>{-1, -2, -3}));
  std::vector<int32_t> expected = executed(whole);
  const std::vector<int32_t> sliced = executed(tail);
  expected.insert(expected.end(), sliced.begin(), sliced.end());
  EXPECT_EQ((std::vector<int32_t>(out.begin() + 3, out.end())), expected);
  EXPECT_EQ(out[3 + 3], 100);
  EXPECT_EQ(out[3 + 2000 + 30], 200);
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

// Patches come lane by lane, so not in row order; they replace values and
// leave the validity as the inner array has it. Every road gives the same rows.
TEST(PatchedArray, NullableValuesPatchedOutOfRowOrderKeepTheInnerNulls) {
  ExecutionCtx ctx(array_library_session());
  std::vector<std::optional<int32_t>> rows(2100);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i % 5 != 0) rows[i] = static_cast<int32_t>(i);
  }
  const ArrayRef inner = test::nullable<int32_t>(rows);
  // Rows 33 (lane 1) and 2 (lane 2) of chunk 0: lane order puts 33 first.
  // Row 1026 lies in chunk 1; row 40 is null, its patch hidden by the validity.
  const std::vector<uint64_t> patched_rows = {2, 33, 40, 1026};
  const Patches patches = *Patches::try_new(
      rows.size(), 0, test::prim<uint64_t>(patched_rows),
      test::prim<int32_t>(std::vector<int32_t>{-2, -33, -40, -1026}, Nullability::Nullable));
  const ArrayRef array = *PatchedArray::from_patches(inner, patches, ctx);
  const TarnelResult<ArrayRef> canonical = execute_until_canonical(array, ctx);
  ASSERT_TRUE(canonical.ok()) << canonical.error().to_string();
  const struct {
    uint64_t row;
    Scalar expected;
  } cases[] = {
      {2, Scalar::primitive<int32_t>(-2, Nullability::Nullable)},
      {33, Scalar::primitive<int32_t>(-33, Nullability::Nullable)},
      {1026, Scalar::primitive<int32_t>(-1026, Nullability::Nullable)},
      {40, Scalar::null(inner.dtype())},
      {0, Scalar::null(inner.dtype())},
      {34, Scalar::primitive<int32_t>(34, Nullability::Nullable)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*array.scalar_at(c.row, ctx), c.expected) << c.row;
    EXPECT_EQ(*canonical->scalar_at(c.row, ctx), c.expected) << c.row;
  }
  for (uint64_t row = 0; row < rows.size(); ++row) {
    const Scalar executed = *canonical->scalar_at(row, ctx);
    ASSERT_EQ(executed, *array.scalar_at(row, ctx)) << row;
    ASSERT_EQ(executed.is_null(), !rows[row].has_value()) << row;
  }
}

// Positions go to lanes modulo the lane count, so a node read with zero
// lanes (or lanes that do not split a chunk) is refused, not divided by.
// Scalar access reads only the lane of its row: a patch in another lane would
// answer otherwise than execution, so a node read from a file is refused
// whole; execution refuses the same layouts.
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
  // Two lanes over four rows: lane 0 holds positions 0 and 2, lane 1 positions 1 and 3.
  const Case cases[] = {
      {"range past the patches", values<uint32_t>({0, 3, 3}), values<uint16_t>({1}),
       "Other error: PatchedArray lane 0 has the range 0..3"},
      {"position past the chunk", values<uint32_t>({0, 1, 1}), values<uint16_t>({2000}),
       "Other error: PatchedArray patch index 2000 lies outside its chunk"},
      {"a patch in another lane", values<uint32_t>({0, 1, 1}), values<uint16_t>({3}),
       "Other error: PatchedArray patch index 3 lies outside lane 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.indices.len();
    std::vector<int32_t> patch(n, 7);
    ArrayRef array = *PatchedArray::try_new(iota(4), 2, 0, c.lane_offsets, c.indices, values(patch));
    ExecutionCtx ctx(array_library_session());
    auto result = execute_until_canonical(array, ctx);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), c.message);
    const auto read = array_plugin<PatchedPlugin>().deserialize(
        kI32, 4, *PatchedArray::serialize_metadata(array), {},
        ArrayChildrenVec({iota(4), c.lane_offsets, c.indices, values(patch)}), array_library_session());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().to_string(), c.message);
  }

  // A file's node holds primitive values, and patch values that are never
  // null (the validity is the inner array's).
  const DType nullable_i32 = kI32.as_nullable();
  const std::vector<uint8_t> two_lanes = {0x08, 0x01, 0x10, 0x02};
  const auto null_patch = array_plugin<PatchedPlugin>().deserialize(
      nullable_i32, 4, two_lanes, {},
      ArrayChildrenVec({test::nullable<int32_t>({0, 1, 2, 3}), values<uint32_t>({0, 0, 1}), values<uint16_t>({1}),
                        test::nullable<int32_t>({std::nullopt})}),
      array_library_session());
  ASSERT_FALSE(null_patch.ok());
  EXPECT_EQ(null_patch.error().to_string(), "Other error: PatchedArray patch values must not be null");
  const DType boolean = DType::boolean(Nullability::NonNullable);
  const ArrayRef bools = std::move(*Canonical::empty(boolean)).into_array();
  const auto of_bools = array_plugin<PatchedPlugin>().deserialize(
      boolean, 0, {}, {}, ArrayChildrenVec({bools, values<uint32_t>({0}), values<uint16_t>({}), bools}),
      array_library_session());
  ASSERT_FALSE(of_bools.ok());
  EXPECT_EQ(of_bools.error().to_string(), "Other error: PatchedArray of bool is not supported");
}

}  // namespace
}  // namespace tarnel
