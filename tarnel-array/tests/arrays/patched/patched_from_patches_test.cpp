// Patched arrays built from patches: the lane layout by hand-worked
// examples, the refusals, and random patches whose patched array executes
// to the same values as the patches applied directly.
#include <gtest/gtest.h>

#include <random>

#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

template <NativePType T>
ArrayRef values(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity)).into_array();
}

template <class T>
std::vector<T> contents(const Buffer<T>& b) {
  return {b.begin(), b.end()};
}

template <class T>
std::vector<T> slot_values(const ArrayRef& array, size_t slot) {
  // Slots 1, 2 and 3 hold the lane offsets, the patch indices and the patch values. T must be the
  // type stored in the slot: uint32_t, uint16_t and the array's value type.
  ExecutionCtx ctx(array_library_session());
  PrimitiveArray p = *to_primitive(array.slots()[slot], ctx);
  auto s = p.as_slice<T>();
  return {s.begin(), s.end()};
}

// Entries of `lane_offsets` as (first entry, last entry, value) runs.
std::vector<uint32_t> runs(std::initializer_list<std::tuple<size_t, size_t, uint32_t>> spans) {
  std::vector<uint32_t> out;
  // Both ends of a run are included. Runs must ascend, because resizing to a smaller last + 1
  // would cut off entries already written. {0, 5, 0}, {6, 20, 2}, {21, 32, 3} gives 33 entries:
  // six 0, fifteen 2 and twelve 3.
  for (const auto& [first, last, value] : spans) {
    out.resize(last + 1);
    for (size_t i = first; i <= last; ++i) out[i] = value;
  }
  return out;
}

TEST(TransposePatches, RegroupsByChunkAndLane) {
  ExecutionCtx ctx(array_library_session());
  struct Case {
    const char* name;
    uint64_t array_len, offset;
    std::vector<uint64_t> indices;
    bool wide;  // 64-bit values: 16 lanes
    std::vector<uint32_t> lane_offsets;
    std::vector<uint16_t> patch_indices;
    std::vector<int64_t> patch_values;  // the value of index k is k + 1
  };
  // A patch at position p of chunk c belongs to lane p % n_lanes; entry c * n_lanes + lane and the
  // one after it bound that lane's range of patches. In "offset and second chunk", 1130 - 100 =
  // 1030 is position 6 of chunk 1, so entry 32 + 6 = 38 holds 3 and entry 39 holds 4. In "16
  // lanes", index 20 falls in lane 4 and so comes before 5 and 37 in lane 5.
  const Case cases[] = {
      {"32 lanes", 100, 0, {5, 20, 37}, false, runs({{0, 5, 0}, {6, 20, 2}, {21, 32, 3}}), {5, 37, 20}, {1, 3, 2}},
      {"16 lanes", 100, 0, {5, 20, 37}, true, runs({{0, 4, 0}, {5, 5, 1}, {6, 16, 3}}), {20, 5, 37}, {2, 1, 3}},
      {"offset and second chunk", 2048, 100, {101, 133, 134, 1130}, false,
       runs({{0, 1, 0}, {2, 2, 2}, {3, 38, 3}, {39, 64, 4}}), {1, 33, 34, 6}, {1, 2, 3, 4}},
      {"chunk boundary", 1025, 0, {1023, 1024}, true, runs({{0, 15, 0}, {16, 16, 1}, {17, 32, 2}}), {1023, 0},
       {1, 2}},
  };
  for (const Case& c : cases) {
    for (const PType index_type : {PType::U8, PType::U16, PType::U32, PType::U64}) {
      // The indices ascend, so the last is the largest; 1130 or 1024 would wrap to another row in
      // 8 bits.
      if (index_type == PType::U8 && c.indices.back() > 255) continue;
      SCOPED_TRACE(fmt::format("{} {}", c.name, index_type));
      std::vector<int64_t> v;
      for (size_t k = 0; k < c.indices.size(); ++k) v.push_back(static_cast<int64_t>(k) + 1);
      const ArrayRef indices = match_each_unsigned_integer_ptype(index_type, [&]<class I>() {
        return values<I>(std::vector<I>(c.indices.begin(), c.indices.end()));
      });
      const ArrayRef patch_values =
          c.wide ? values<int64_t>(v) : values<int32_t>(std::vector<int32_t>(v.begin(), v.end()));
      const Patches patches = *Patches::try_new(c.array_len, c.offset, indices, patch_values);
      const TransposedPatches t = *transpose_patches(patches, ctx);
      EXPECT_EQ(t.n_lanes, c.wide ? 16u : 32u);
      EXPECT_EQ(contents(t.lane_offsets), c.lane_offsets);
      EXPECT_EQ(contents(t.patch_indices), c.patch_indices);
      std::vector<int64_t> got;
      if (c.wide) {
        // The transposed values come back as bytes, so they are read at the width that went in.
        // Widening to int64_t lets one expected list serve both widths.
        got = contents(Buffer<int64_t>::from_bytes(ByteBuffer(t.patch_values).into_bytes()));
      } else {
        for (int32_t x : Buffer<int32_t>::from_bytes(ByteBuffer(t.patch_values).into_bytes())) got.push_back(x);
      }
      EXPECT_EQ(got, c.patch_values);
    }
  }
}

TEST(TransposePatches, ChunkCountAndBadIndicesAreErrors) {
  ExecutionCtx ctx(array_library_session());
  // This is 2^32 - 1 chunks of 1024 rows. One row more needs 2^32 chunks, a count that does not
  // fit in 32 bits.
  const uint64_t largest = (uint64_t{1} << 32) * 1024 - 1024;
  // (The largest accepted length would need 550 GB of lane offsets: only the refusal is tested.)
  const Patches past = *Patches::try_new(largest + 1, 0, values<uint8_t>({1}), values<int8_t>({1}));
  EXPECT_EQ(transpose_patches(past, ctx).error().to_string(),
            "Other error: Cannot transpose patches for array with >= 4 trillion elements");
  // Index 12 is past the 10 rows but still a position within the first chunk of 1024, so a test
  // against the chunk size alone would let it through.
  const Patches corrupt = Patches::from_parts_unchecked(10, 0, values<uint8_t>({3, 12}), values<int8_t>({1, 2}),
                                                        std::nullopt, std::nullopt);
  EXPECT_EQ(transpose_patches(corrupt, ctx).error().to_string(),
            "Other error: Patch index 12, offset 0 lies outside the 10 rows of the array");

  const Patches empty_rows = *Patches::try_new(2048, 0, values<uint8_t>({1}), values<int8_t>({1}));
  // The second chunk has no patch but still has its lanes: 2 * 32 + 1 = 65 entries.
  EXPECT_EQ(transpose_patches(empty_rows, ctx)->lane_offsets.len(), 65u);
}

TEST(PatchedFromPatches, RefusesWhatItCannotHold) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef nullable_i32 = values<int32_t>({1, 2, 3}, Validity::all_valid());
  const ArrayRef plain_i32 = values<int32_t>({1, 2, 3});
  struct Case {
    const char* name;
    ArrayRef inner;
    ArrayRef patch_values;
    const char* error;
  };
  // Nullability counts as part of the type: nullable patch values over a non-nullable array are
  // refused even though the 9 is valid. Over a nullable array both kinds are taken, but a patch
  // that is itself null is refused, since patches replace values and the validity stays that of
  // the inner array.
  const Case cases[] = {
      {"nullable values over a non-nullable array", plain_i32, values<int32_t>({9}, Validity::all_valid()),
       "Other error: array DType must match patches DType"},
      {"nullable values over a nullable array", nullable_i32, values<int32_t>({9}, Validity::all_valid()), "ok"},
      {"plain values over a nullable array", nullable_i32, values<int32_t>({9}), "ok"},
      {"another width", values<uint8_t>({1, 2, 3}), values<uint16_t>({9}),
       "Other error: array DType must match patches DType"},
      {"a null value", nullable_i32, values<int32_t>({9}, Validity::all_invalid()),
       "Other error: PatchedArray cannot be built from Patches with nulls"},
  };
  for (const Case& c : cases) {
    const Patches patches = *Patches::try_new(3, 0, values<uint8_t>({1}), c.patch_values);
    const TarnelResult<ArrayRef> built = PatchedArray::from_patches(c.inner, patches, ctx);
    EXPECT_EQ(built.ok() ? std::string("ok") : built.error().to_string(), c.error) << c.name;
    if (!built.ok()) continue;
    // The type follows the inner array, while the patch values are stored as non-nullable even if
    // they came in as nullable.
    EXPECT_EQ(built->dtype(), c.inner.dtype()) << c.name;
    EXPECT_FALSE(built->slots()[3].dtype().is_nullable()) << c.name;
  }
  // Row 1 exists in both, yet the row counts must be equal.
  const Patches other_rows = *Patches::try_new(4, 0, values<uint8_t>({1}), values<int32_t>({9}));
  EXPECT_EQ(PatchedArray::from_patches(plain_i32, other_rows, ctx).error().to_string(),
            "Other error: PatchedArray patches cover 4 rows, the array has 3");
}

TEST(PatchedFromPatches, SlicedPatchesLandAtTheirRows) {
  ExecutionCtx ctx(array_library_session());
  // Stored 1000, 1500, 2100 with offset 1000: rows 0, 500 and 1100.
  const Patches patches = *Patches::try_new(3000, 1000, values<uint32_t>({1000, 1500, 2100}),
                                            values<uint32_t>({7, 8, 9}));
  const ArrayRef built = *PatchedArray::from_patches(values<uint32_t>(std::vector<uint32_t>(3000, 1)), patches, ctx);
  const PatchedArray patched = *PatchedArray::from_array(built);
  EXPECT_EQ(patched.n_lanes(), 32u);
  // The 1000 is used up when the patches are regrouped. It does not become the array's own offset,
  // which tells where row 0 lies in its chunk.
  EXPECT_EQ(patched.offset(), 0u);
  // Row 500 is in lane 500 % 32 = 20 of chunk 0. Row 1100 is position 76 of chunk 1, lane 12, so
  // its range starts at entry 32 + 12 = 44. Three chunks give 3 * 32 + 1 = 97 entries.
  EXPECT_EQ(slot_values<uint32_t>(built, 1), runs({{0, 0, 0}, {1, 20, 1}, {21, 44, 2}, {45, 96, 3}}));
  EXPECT_EQ(slot_values<uint16_t>(built, 2), (std::vector<uint16_t>{0, 500, 76}));
  EXPECT_EQ(slot_values<uint32_t>(built, 3), (std::vector<uint32_t>{7, 8, 9}));
}

// Random patches over every value width: the patched array executes, takes
// a scalar and slices to the values of the patches applied directly.
TEST(PatchedFromPatches, ExecutesLikeThePatchesApplied) {
  ExecutionCtx ctx(array_library_session());
  std::mt19937_64 rng(42);
  for (const PType value_type : {PType::U8, PType::I16, PType::F32, PType::I64, PType::F64}) {
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", value_type, chunked ? " chunked" : ""));
      match_each_ptype(value_type, [&]<class V>() {
        // The lambda is compiled for f16 too, although no listed value type is f16.
        if constexpr (!std::is_same_v<V, f16>) {
        // Four full chunks and a last one of 404 rows.
        const uint64_t len = 4500;
        std::vector<V> base(len, static_cast<V>(1));
        std::vector<uint32_t> at;
        std::vector<V> patch;
        std::bernoulli_distribution pick(0.03);
        for (uint32_t r = 0; r < len; ++r) {
          if (pick(rng)) {
            at.push_back(r);
            // Values run from 2 to 101: they fit in uint8_t and differ from the base value 1, so a
            // missed patch shows.
            patch.push_back(static_cast<V>(r % 100 + 2));
          }
        }
        std::optional<ArrayRef> chunks;
        if (chunked) {
          std::vector<uint32_t> starts;
          for (uint32_t c = 0; c * 1024 < len; ++c) {
            // The start of a chunk is the number of patches before its first row, which needs the
            // patched rows in ascending order. A chunk without patches gets the same start as the
            // next one.
            starts.push_back(static_cast<uint32_t>(std::lower_bound(at.begin(), at.end(), c * 1024) - at.begin()));
          }
          chunks = values<uint32_t>(starts);
        }
        const Patches patches = *Patches::try_new(len, 0, values<uint32_t>(at), values<V>(patch), chunks);
        const ArrayRef inner = values<V>(base);
        const ArrayRef built = *PatchedArray::from_patches(inner, patches, ctx);
        const PrimitiveArray expected =
            *PrimitiveArray::from_values<V>(std::span<const V>(base), Validity::non_nullable()).patch(patches, ctx);
        const PrimitiveArray got = *to_primitive(built, ctx);
        ASSERT_TRUE(std::equal(got.as_slice<V>().begin(), got.as_slice<V>().end(), expected.as_slice<V>().begin()));
        for (uint64_t row : {uint64_t{0}, uint64_t{1023}, uint64_t{1024}, uint64_t{len - 1}}) {
          EXPECT_EQ(*built.scalar_at(row, ctx), *expected.array().scalar_at(row, ctx)) << "row " << row;
        }
        // Starts at position 1000 of chunk 0 and ends 28 rows into chunk 3, so patches of both end
        // chunks can lie outside the slice and must be left out.
        const PrimitiveArray sliced = *to_primitive(*built.slice(1000, 3100), ctx);
        ASSERT_TRUE(std::equal(sliced.as_slice<V>().begin(), sliced.as_slice<V>().end(),
                               expected.as_slice<V>().begin() + 1000));
        }
      });
    }
  }
}

}  // namespace
}  // namespace tarnel
