// The constructor's checks, the rebuild from slots, the serialized
// description, and the hand-worked examples of search, slice, filter and
// take; corrupt patches (as rebuilt from a damaged file) end in errors.
#include <gtest/gtest.h>

#include "patch_reference.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/proto/encode.hpp"

namespace tarnel {
namespace {

template <class T>
ArrayRef values(std::initializer_list<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(v, std::move(validity)).into_array();
}

// Maps success to "ok" so that accepted and refused cases go through one string comparison.
std::string error_of(const TarnelResult<Patches>& r) { return r.ok() ? "ok" : r.error().to_string(); }

// Parts given to a constructor, and the error expected ("ok" for none).
struct Case {
  const char* name;
  uint64_t array_len;
  uint64_t offset;
  ArrayRef indices;
  ArrayRef patch_values;
  std::optional<ArrayRef> chunk_offsets;
  const char* error;
  // Used only by the cases passed to try_from_node; try_new takes no such argument.
  std::optional<uint64_t> within = std::nullopt;
};

// The last index must lie below the length once the offset is taken off: stored 7 with offset 0
// needs at least 8 rows, and constant 100 with offset 95 is row 5 of 10. Where both indices lie
// below the offset, the error names the last one, so that check comes before the one on the first
// index. As many indices as rows is still accepted.
TEST(Patches, ConstructorRefusesEachBrokenInvariant) {
  const ArrayRef two = values<int32_t>({1, 2});
  const Case cases[] = {
      {"lengths differ", 10, 0, values<uint32_t>({1, 2, 3}), two, {},
       "Other error: Patch indices and values must have the same length"},
      {"nullable indices", 10, 0, values<uint32_t>({1, 2}, Validity::all_valid()), two, {},
       "Other error: Patch indices must be non-nullable unsigned integers, got Primitive(U32, Nullable)"},
      {"signed indices", 10, 0, values<int32_t>({1, 2}), two, {},
       "Other error: Patch indices must be non-nullable unsigned integers, got Primitive(I32, NonNullable)"},
      {"more indices than rows", 1, 0, values<uint32_t>({0, 1}), two, {},
       "Other error: Patch indices must be shorter than the array length"},
      {"empty", 0, 0, values<uint32_t>({}), values<int32_t>({}), {}, "Other error: Patch indices must not be empty"},
      {"last index past the end", 7, 0, values<uint8_t>({3, 7}), two, {},
       "Other error: Patch indices 7, offset 0 are longer than the array length 7"},
      {"last index below the offset", 100, 8, values<uint8_t>({3, 7}), two, {},
       "Other error: Patch indices 7, offset 8 are longer than the array length 100"},
      {"first index below the offset", 10, 5, values<uint64_t>({3, 12}), two, {},
       "Other error: Patch index 3 lies below the offset 5"},
      {"unsorted", 10, 0, values<uint16_t>({5, 3}), two, {},
       "Other error: Patch indices must be strictly increasing, got 3 after 5"},
      {"repeated", 10, 0, values<uint16_t>({3, 3}), two, {},
       "Other error: Patch indices must be strictly increasing, got 3 after 3"},
      {"signed chunk offsets", 10, 0, values<uint16_t>({3, 4}), two, values<int64_t>({0}),
       "Other error: Patch chunk offsets must be non-nullable unsigned integers, got Primitive(I64, NonNullable)"},
      // Indices of any other encoding have their last index read as a value.
      {"constant index past the end", 10, 0, ConstantArray::make(Scalar::from_u64(100), 1), values<int32_t>({1}), {},
       "Other error: Patch indices 100, offset 0 are longer than the array length 10"},
      {"constant index below the offset", 10, 120, ConstantArray::make(Scalar::from_u64(100), 1),
       values<int32_t>({1}), {}, "Other error: Patch indices 100, offset 120 are longer than the array length 10"},
      {"constant index within", 10, 95, ConstantArray::make(Scalar::from_u64(100), 1), values<int32_t>({1}), {}, "ok"},
      {"every row patched", 2, 0, values<uint32_t>({0, 1}), two, {}, "ok"},
      {"accepted with offset", 8, 0, values<uint8_t>({3, 7}), two, {}, "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(Patches::try_new(c.array_len, c.offset, c.indices, c.patch_values, c.chunk_offsets)), c.error)
        << c.name;
  }
}

// try_new sets the value itself: freshly built patches have nothing cut off before their first
// entry, so it is 0. Without chunk offsets there is no chunk to count in, and the value stays
// unset.
TEST(Patches, OffsetWithinChunkIsZeroExactlyWithChunkOffsets) {
  const Patches with = *Patches::try_new(8, 0, values<uint8_t>({3}), values<int32_t>({1}), values<uint8_t>({0}));
  const Patches without = *Patches::try_new(8, 0, values<uint8_t>({3}), values<int32_t>({1}));
  EXPECT_EQ(with.offset_within_chunk(), std::optional<uint64_t>(0));
  EXPECT_EQ(without.offset_within_chunk(), std::nullopt);
}

TEST(Patches, FromSlots) {
  const ArrayRef indices = values<uint32_t>({1, 5});
  const ArrayRef patch_values = values<int32_t>({10, 50});
  const ArraySlots filled{values<int8_t>({0}), indices, patch_values, values<uint32_t>({0})};
  // The absent description decides: no patches come back even though all three slots are filled.
  EXPECT_FALSE(Patches::from_slots(std::nullopt, 8, filled, 1, 2, 3).has_value());

  const ArraySlots no_chunks{indices, patch_values, ArrayRef()};
  // The pair holds the offset and the offset within chunk. from_slots takes both as given: index 1
  // lies below offset 4, which try_new would refuse, and the 3 is kept although no chunk offsets
  // go with it.
  const std::optional<Patches> rebuilt = Patches::from_slots(PatchesData{4, 3}, 8, no_chunks, 0, 1, 2);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(rebuilt->array_len(), 8u);
  EXPECT_EQ(rebuilt->offset(), 4u);
  EXPECT_TRUE(rebuilt->indices().ptr_eq(indices));
  EXPECT_TRUE(rebuilt->values().ptr_eq(patch_values));
  EXPECT_FALSE(rebuilt->chunk_offsets().has_value());
  EXPECT_EQ(rebuilt->offset_within_chunk(), std::optional<uint64_t>(3));
  EXPECT_EQ(rebuilt->to_data(), (PatchesData{4, 3}));
}

TEST(Patches, MetadataFieldsAndErrors) {
  const Patches plain = *Patches::try_new(10, 0, values<uint32_t>({1, 5}), values<int32_t>({10, 50}));
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  const PatchesMetadata m = *plain.to_metadata(10, i32);
  // The last three fields describe chunk offsets and stay unset without them. The offset of 0 is
  // missing from the encoded bytes below, as protobuf leaves out a plain field at its default.
  EXPECT_EQ(m, (PatchesMetadata{2, 0, 2, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(proto::encode_to_vec(m), (std::vector<uint8_t>{0x08, 0x02, 0x18, 0x02}));

  // Stored indices 7 to 2006 touch two chunks of 1024, hence two chunk offsets. Index 8 is the one
  // patch in the first, so the second starts at patch 1.
  const Patches chunked =
      *Patches::try_new(2000, 7, values<uint64_t>({8, 1500}), values<int32_t>({1, 2}), values<uint16_t>({0, 1}));
  const PatchesMetadata c = *chunked.to_metadata(2000, i32);
  EXPECT_EQ(c, (PatchesMetadata{2, 7, 3, 2, 1, 0}));
  const std::vector<uint8_t> bytes = proto::encode_to_vec(c);
  // The closing pair is the offset within chunk. It is an optional field, so a held 0 is written,
  // and decoding can tell it from an unset one.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x08, 0x02, 0x10, 0x07, 0x18, 0x03, 0x20, 0x02, 0x28, 0x01, 0x30, 0x00}));
  EXPECT_EQ(PatchesMetadata::decode(bytes).into_result().value(), c);

  // An offset within chunk is written whenever it is held, chunk offsets or not.
  const ArraySlots slots{values<uint32_t>({1}), values<int32_t>({1}), ArrayRef()};
  const Patches rebuilt = *Patches::from_slots(PatchesData{0, 4}, 10, slots, 0, 1, 2);
  EXPECT_EQ(rebuilt.to_metadata(10, i32)->offset_within_chunk, std::optional<uint64_t>(4));

  // The count is compared with the length passed in, not with the 10 rows the patches hold.
  EXPECT_EQ(plain.to_metadata(1, i32).error().to_string(),
            "Other error: Patch indices 2 are longer than the array length 1");
  // Nullability is part of the dtype: values that are all valid but nullable do not match a
  // non-nullable array.
  const Patches nullable_values = *Patches::try_new(10, 0, values<uint32_t>({1}), values<int32_t>({1}, Validity::all_valid()));
  EXPECT_EQ(nullable_values.to_metadata(10, i32).error().to_string(),
            "Other error: Patch values dtype i32? does not match array dtype i32");
}

// Values pair with indices by position, so a callback that returns two values for three indices is
// refused. The dtype may change, and the result shares the index array of the original.
TEST(Patches, MapValuesKeepsTheLength) {
  const Patches p = *Patches::try_new(10, 0, values<uint32_t>({1, 2, 3}), values<int32_t>({1, 2, 3}));
  const auto shorter = p.map_values([](const ArrayRef&) -> TarnelResult<ArrayRef> { return values<int32_t>({1, 2}); });
  EXPECT_EQ(shorter.error().to_string(), "Other error: map_values must preserve length: expected 3 received 2");
  const auto doubled = p.map_values([](const ArrayRef&) -> TarnelResult<ArrayRef> { return values<int64_t>({2, 4, 6}); });
  ASSERT_TRUE(doubled.ok());
  EXPECT_EQ(doubled->dtype(), DType::primitive(PType::I64, Nullability::NonNullable));
  EXPECT_TRUE(doubled->indices().ptr_eq(p.indices()));
}

// Indices 5, 1030, 1500, 2100 over 3000 rows; chunk 0 holds the first patch,
// chunk 1 the next two, chunk 2 the last.
Patches worked_example() {
  // Each chunk offset counts the patches stored before its chunk: none before 0, one before 1024,
  // three before 2048.
  return *Patches::try_new(3000, 0, values<uint16_t>({5, 1030, 1500, 2100}), values<int32_t>({1, 2, 3, 4}),
                           values<uint8_t>({0, 1, 3}));
}

TEST(Patches, SearchNarrowedByChunk) {
  ExecutionCtx ctx(array_library_session());
  const Patches p = worked_example();
  // The position found is that of the patch among all patches, not the row, so it can be used
  // directly on the values.
  EXPECT_EQ(*p.search_index(1500, ctx), SearchResult::found_at(2));
  // 1024 is the first row of chunk 1. Its search begins at patch 1, where 1030 is already larger,
  // so the insertion point is 1.
  EXPECT_EQ(*p.search_index(1024, ctx), SearchResult::not_found(1));
  // A row equal to the length is not an error here; it sorts after all four patches.
  EXPECT_EQ(*p.search_index(3000, ctx), SearchResult::not_found(4));
  EXPECT_EQ(*p.chunk_offset_at(2, ctx), 3u);
  // An unpatched row is an empty optional inside a good result, which keeps it apart from a failed
  // lookup and from a null patch value.
  EXPECT_FALSE(p.get_patched(6, ctx)->has_value());
  EXPECT_EQ(**p.get_patched(2100, ctx), Scalar::from_i32(4));
}

TEST(Patches, SliceRaisesTheOffsetAndCountsTheCutPatchesOfTheFirstChunk) {
  ExecutionCtx ctx(array_library_session());
  // The stored indices 1500 and 2100 stay as they are and only the offset rises to 1100. The slice
  // starts inside chunk 1, where 1030 came before the first kept patch, so one cut patch must be
  // remembered in the offset within chunk.
  const Patches s = **worked_example().slice(1100, 3000, ctx);
  EXPECT_EQ(s.array_len(), 1900u);
  EXPECT_EQ(s.offset(), 1100u);
  EXPECT_EQ(s.num_patches(), 2u);
  EXPECT_EQ(s.offset_within_chunk(), std::optional<uint64_t>(1));
  // Chunk offsets keep the numbers they had before the slice. A position among the held patches is
  // the entry minus the first entry minus the offset within chunk: chunk 2 gives 3 - 1 - 1 = 1,
  // which is index 2100.
  EXPECT_EQ(*s.chunk_offset_at(0, ctx), 1u);
  EXPECT_EQ(*s.chunk_offset_at(1, ctx), 3u);
  // Rows are raised by the offset before searching: 400 becomes 1500, 1000 becomes 2100, and 500
  // becomes 1600, which falls between the two patches.
  EXPECT_EQ(*s.search_index(400, ctx), SearchResult::found_at(0));
  EXPECT_EQ(*s.search_index(1000, ctx), SearchResult::found_at(1));
  EXPECT_EQ(*s.search_index(500, ctx), SearchResult::not_found(1));

  const Patches whole = **worked_example().slice(0, 3000, ctx);
  EXPECT_EQ(whole.offset_within_chunk(), std::optional<uint64_t>(0));
  EXPECT_EQ(whole.chunk_offsets()->len(), 3u);
  // The end is exclusive, so 6..1030 misses the patches at both 5 and 1030. A slice that keeps no
  // patch yields nullopt, as does an empty range.
  EXPECT_FALSE(worked_example().slice(6, 1030, ctx)->has_value());
  EXPECT_FALSE(worked_example().slice(5, 5, ctx)->has_value());
  // Going one row past the end is an error, unlike a range that merely holds no patches.
  EXPECT_EQ(worked_example().slice(10, 3001, ctx).error().to_string(),
            "Other error: Patch slice 10..3001 does not lie within 3000 rows");

  // An offset within chunk held without chunk offsets does not survive a slice.
  const ArraySlots slots{values<uint32_t>({1, 4}), values<int32_t>({1, 2}), ArrayRef()};
  const Patches loose = *Patches::from_slots(PatchesData{0, 2}, 10, slots, 0, 1, 2);
  // Both indices lie inside the slice, so patches remain and the dropped value can be seen on
  // them.
  EXPECT_EQ((*loose.slice(0, 5, ctx))->offset_within_chunk(), std::nullopt);
}

TEST(Patches, FilterRenumbersRowsAndChecksTheMaskLength) {
  ExecutionCtx ctx(array_library_session());
  // With offset 100 these are rows 5 and 7.
  const Patches p = *Patches::try_new(10, 100, values<uint32_t>({105, 107}), values<int32_t>({50, 70}));
  // Row 5 is the second of the kept rows 2, 5 and 9, so it becomes row 1; row 7 is dropped. The
  // new rows count from zero, which is why the offset goes back to 0.
  const Patches f = **p.filter(Mask::from_indices(10, {2, 5, 9}), ctx);
  EXPECT_EQ(f.array_len(), 3u);
  EXPECT_EQ(f.offset(), 0u);
  EXPECT_EQ(testing_patches::read(f, 3, ctx).rows, (std::map<uint64_t, std::optional<int32_t>>{{1, 50}}));
  // An all-true mask of the wrong length must still fail, so a shortcut for such masks cannot come
  // before the length check. mask reports the same message as filter.
  EXPECT_EQ(p.filter(Mask::new_true(9), ctx).error().to_string(),
            "Other error: Filter mask length 9 does not match array length 10");
  EXPECT_EQ(p.mask(Mask::new_true(11), ctx).error().to_string(),
            "Other error: Filter mask length 11 does not match array length 10");
}

// A true bit removes the patch at that row and a false bit keeps it, the reverse of filter. So an
// all-false mask keeps both patches, a mask over rows 0 and 9 touches neither, and one over 1 and
// 4 leaves none, which is nullopt.
TEST(Patches, MaskOfNullableValuesLeavesThemAsTheyAre) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef nullable = values<int32_t>({1, 2}, Validity::all_valid());
  const Patches p = *Patches::try_new(10, 0, values<uint32_t>({1, 4}), nullable);
  const Patches m = **p.mask(Mask::new_false(10), ctx);
  // Compares identity, not contents: the values array itself is handed on.
  EXPECT_TRUE(m.values().ptr_eq(nullable));
  const Patches kept = **p.mask(Mask::from_indices(10, {0, 9}), ctx);
  EXPECT_EQ(kept.num_patches(), 2u);
  EXPECT_FALSE(p.mask(Mask::from_indices(10, {1, 4}), ctx)->has_value());
}

// Take indices 5, 2, 30, 2, 49 of patches at rows 2, 5, 30 (offset 10).
TEST(Patches, TakeFindsRowsThroughTheOffset) {
  ExecutionCtx ctx(array_library_session());
  const Patches p = *Patches::try_new(50, 10, values<uint16_t>({12, 15, 40}), values<int32_t>({-2, -5, -30}));
  const ArrayRef take = values<uint32_t>({5, 2, 30, 2, 49});
  // The keys are positions in the take array, not rows. Position 0 asks for row 5, stored as 15,
  // and gets -5; row 2 is taken twice and gives patches at 1 and 3; row 49 exists but has no
  // patch, so position 4 is missing.
  const std::map<uint64_t, std::optional<int32_t>> expected{{0, -5}, {1, -2}, {2, -30}, {3, -2}};
  // None of the take indices is null, so the flag must make no difference.
  for (const bool include_nulls : {false, true}) {
    EXPECT_EQ(testing_patches::read(*p.take_map(take, include_nulls, ctx), 5, ctx).rows, expected);
    EXPECT_EQ(testing_patches::read(*p.take_search(take, include_nulls, ctx), 5, ctx).rows, expected);
  }
  const Patches by_search = **p.take_search(take, false, ctx);
  const Patches by_map = **p.take_map(take, false, ctx);
  // The two methods agree on rows but differ in this field, so their results are compared through
  // read and not as whole patches.
  EXPECT_EQ(by_search.offset_within_chunk(), std::optional<uint64_t>(0));
  EXPECT_EQ(by_map.offset_within_chunk(), std::nullopt);
  // Taking nothing and taking only unpatched rows both give nullopt, because patches may not be
  // empty.
  EXPECT_FALSE(p.take(values<uint32_t>({}), ctx)->has_value());
  EXPECT_FALSE(p.take(values<uint32_t>({0, 1, 49}), ctx)->has_value());
}

// Indices that name no row are errors by either method, as in any other
// take; a negative one reads as a huge row. The value under a null index
// is never looked at.
TEST(Patches, TakeRefusesIndicesPastTheRows) {
  ExecutionCtx ctx(array_library_session());
  const Patches p = *Patches::try_new(50, 10, values<uint16_t>({12, 15, 40}), values<int32_t>({-2, -5, -30}));
  // Position 1 is null, so the 70000 stored there must not be checked against the rows.
  const Validity second_null = Validity::from_array(BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array());
  struct Case {
    const char* name;
    ArrayRef take;
    const char* error;  // none: rows 0 and 1 read -2 and nothing
  };
  // The bound is the row count of 50, not what a u16 index can hold. The int8 value -1 is widened
  // with its sign to 64 bits, which is why the message shows the largest unsigned value.
  const Case cases[] = {
      {"one past the rows", values<uint32_t>({2, 50}), "Out of bounds error: index 50 out of bounds from 0 to 50"},
      {"past every index type", values<uint64_t>({2, 70000}), "Out of bounds error: index 70000 out of bounds from 0 to 50"},
      {"negative", values<int8_t>({2, -1}), "Out of bounds error: index 18446744073709551615 out of bounds from 0 to 50"},
      {"past the rows under a null", values<uint32_t>({2, 70000}, second_null), nullptr},
      {"float indices", values<float>({1.0F}), "Other error: Unsupported ptype f32"},
  };
  for (const Case& c : cases) {
    for (const bool include_nulls : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (include_nulls ? " including nulls" : ""));
      // The entry points run next to both methods, so the outcome may not depend on how the rows
      // are looked up.
      const auto entry = include_nulls ? p.take_including_nulls(c.take, ctx) : p.take(c.take, ctx);
      const auto by_map = p.take_map(c.take, include_nulls, ctx);
      const auto by_search = p.take_search(c.take, include_nulls, ctx);
      // Addresses are listed because an initializer list would copy the results themselves.
      for (const auto* result : {&entry, &by_map, &by_search}) {
        if (c.error != nullptr) {
          ASSERT_FALSE(result->ok());
          EXPECT_EQ(result->error().to_string(), c.error);
          continue;
        }
        ASSERT_TRUE(result->ok()) << result->error().to_string();
        std::map<uint64_t, std::optional<int32_t>> rows{{0, -2}};
        // With nulls included, a null take index becomes a patch holding null at its position;
        // without them the position has no patch.
        if (include_nulls) rows[1] = std::nullopt;
        // The dereferences go through the pointer, the result and the optional.
        EXPECT_EQ(testing_patches::read(***result, 2, ctx).rows, rows);
      }
    }
  }
}

TEST(Patches, ChunkedSearchSkipsTargetsPastTheIndexType) {
  ExecutionCtx ctx(array_library_session());
  // u16 indices with offset 60000: row 10000 would be stored at 70000.
  const ArrayRef chunks =
      testing_patches::unsigned_array(PType::U8, testing_patches::chunk_offsets_for({60001}, 60000, 20000, 0));
  // The offset plus the length is 80000, beyond the u16 maximum of 65535, although the one stored
  // index fits. The rows touch chunks 58 to 78, so there are 21 chunk offsets: 0 for the chunk
  // holding 60001 and 1 for the rest.
  const Patches p = *Patches::try_new(20000, 60000, values<uint16_t>({60001}), values<int32_t>({7}), chunks);
  // Cut down to u16, 70000 would turn into 4464, so the target has to be treated as absent before
  // any narrowing. Row 1 is stored as 60001 and is found at take position 1.
  EXPECT_EQ(testing_patches::read(*p.take_search(values<uint64_t>({10000, 1}), false, ctx), 2, ctx).rows,
            (std::map<uint64_t, std::optional<int32_t>>{{1, 7}}));
  EXPECT_EQ(*p.search_index(10000, ctx), SearchResult::not_found(1));
}

// Indices in another encoding are searched with one scalar read per probe.
TEST(Patches, IndicesOfAnyEncodingSearchLikePlainOnes) {
  ExecutionCtx ctx(array_library_session());
  const DType u16 = DType::primitive(PType::U16, Nullability::NonNullable);
  // These pieces have nothing to do with the chunks that chunk offsets count: the split falls
  // after 1030, while 1030 and 1500 belong to the same patch chunk.
  const ArrayRef chunked = *ChunkedArray::try_new({values<uint16_t>({5, 1030}), values<uint16_t>({1500, 2100})}, u16);
  const Patches plain = worked_example();
  const Patches other = *Patches::try_new(3000, 0, chunked, plain.values(), plain.chunk_offsets());
  // Without chunk offsets the search covers all indices, which exercises the other path on the
  // same data.
  const Patches other_unchunked = *Patches::try_new(3000, 0, chunked, plain.values());
  // Runs two rows past the end so that the insertion point beyond the last row is compared as
  // well.
  for (uint64_t row = 0; row < 3002; ++row) {
    const SearchResult expected = *plain.search_index(row, ctx);
    ASSERT_EQ(*other.search_index(row, ctx), expected) << row;
    ASSERT_EQ(*other_unchunked.search_index(row, ctx), expected) << row;
  }
  EXPECT_EQ(testing_patches::read(*other.slice(1000, 2000, ctx), 1000, ctx),
            testing_patches::read(*plain.slice(1000, 2000, ctx), 1000, ctx));
  // Row 2100 gives 4 at position 0 and row 5 gives 1 at position 2; row 4 has no patch.
  EXPECT_EQ(testing_patches::read(*other.take(values<uint32_t>({2100, 4, 5}), ctx), 3, ctx).rows,
            (std::map<uint64_t, std::optional<int32_t>>{{0, 4}, {2, 1}}));
  // The target does not fit the u16 indices, so it sorts after all four of them.
  EXPECT_EQ(*search_patch_indices(chunked, 70000, ctx), SearchResult::not_found(4));
}

// Patches read from a file are checked whole, whatever encoding holds their
// indices and chunk offsets: a point lookup, a chunked search and a walk over
// all patches would otherwise answer one row differently.
TEST(Patches, PatchesOfANodeAreCheckedWhole) {
  ExecutionCtx ctx(array_library_session());
  const DType u16 = DType::primitive(PType::U16, Nullability::NonNullable);
  // Each list becomes its own piece, so a break in order can sit on the seam: 5, 1030 and 900,
  // 2100 are each sorted, yet 900 follows 1030. Checking the pieces one by one would not notice.
  const auto chunked = [&](std::initializer_list<uint16_t> first, std::initializer_list<uint16_t> second) {
    return *ChunkedArray::try_new({values<uint16_t>(first), values<uint16_t>(second)}, u16);
  };
  const ArrayRef four = values<int32_t>({1, 2, 3, 4});
  const ArrayRef two = values<int32_t>({3, 4});
  // 3000 rows from offset 0 touch three chunks, so three chunk offsets are required. Chunk 1 must
  // start at patch 1; a 2 there would skip the patch at 1030. In the sliced cases chunk 2 starts
  // at 3 - 1 - 1 = 1 when the cut patch is counted, but at 2 when it is not, which is past the
  // patch at 2100. The errors number chunks by stored index, so the slice's second entry is chunk
  // 2.
  const Case cases[] = {
      {"unsorted, held in chunks", 3000, 0, chunked({5, 1030}, {900, 2100}), four, {},
       "Other error: Patch indices must be strictly increasing, got 900 after 1030"},
      {"repeated, held in chunks", 3000, 0, chunked({5, 1030}, {1030, 2100}), four, {},
       "Other error: Patch indices must be strictly increasing, got 1030 after 1030"},
      {"below the offset, held in chunks", 3000, 10, chunked({5, 1030}, {1500, 2100}), four, {},
       "Other error: Patch index 5 lies below the offset 10"},
      {"sorted, held in chunks", 3000, 0, chunked({5, 1030}, {1500, 2100}), four, values<uint8_t>({0, 1, 3}), "ok"},
      {"a chunk offset past its chunk's first patch", 3000, 0, chunked({5, 1030}, {1500, 2100}), four,
       values<uint8_t>({0, 2, 3}), "Other error: Patch chunk offset 2 of chunk 1 does not point at its patches"},
      {"chunk offsets descending", 3000, 0, values<uint16_t>({5, 1030, 1500, 2100}), four, values<uint8_t>({0, 3, 1}),
       "Other error: Patch chunk offset 3 of chunk 1 does not point at its patches"},
      {"a chunk offset missing", 3000, 0, values<uint16_t>({5, 1030, 1500, 2100}), four, values<uint8_t>({0, 1}),
       "Other error: Patch chunk offsets hold 2 entries, the rows touch 3 chunks"},
      {"a chunk offset too many", 3000, 0, values<uint16_t>({5, 1030, 1500, 2100}), four,
       values<uint8_t>({0, 1, 3, 4}), "Other error: Patch chunk offsets hold 4 entries, the rows touch 3 chunks"},
      // The worked example sliced to rows [1100, 3000): the first chunk's
      // patch at 1030 was cut off before the held ones.
      {"a slice counting the cut patch", 1900, 1100, values<uint16_t>({1500, 2100}), two, values<uint8_t>({1, 3}), "ok",
       1},
      {"a slice that forgot the cut patch", 1900, 1100, values<uint16_t>({1500, 2100}), two, values<uint8_t>({1, 3}),
       "Other error: Patch chunk offset 3 of chunk 2 does not point at its patches", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<Patches> built =
        Patches::try_from_node(c.array_len, c.offset, c.indices, c.patch_values, c.chunk_offsets, c.within, ctx);
    ASSERT_EQ(error_of(built), c.error);
    if (!built.ok()) continue;
    // A value left out counts as 0 when chunk offsets are given, and nothing is held without them.
    EXPECT_EQ(built->offset_within_chunk(), c.chunk_offsets ? std::optional<uint64_t>(c.within.value_or(0)) : std::nullopt);
    // Every row's search agrees with a search over all the stored indices.
    const Patches unchunked = *Patches::try_new(c.array_len, c.offset, c.indices, c.patch_values);
    // Unpatched rows are searched too, since their insertion points also depend on the chunk
    // offsets.
    for (uint64_t row = 0; row < c.array_len; ++row) {
      ASSERT_EQ(*built->search_index(row, ctx), *unchunked.search_index(row, ctx)) << row;
    }
  }
}

// The serialized description is outside input: any bytes decode to a
// message or an error.
TEST(Patches, MetadataDecodingSurvivesCorruptBytes) {
  const std::vector<uint8_t> good =
      proto::encode_to_vec(PatchesMetadata{2, 7, 3, 2, 1, 0});
  // The fixed seed repeats the same damage on every run with the same standard library.
  std::mt19937_64 rng(7);
  // The decoded result is ignored on purpose, as some changed bytes still form a valid message;
  // the loop only requires that each decode returns.
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = good;
    // Positions stop at the last byte, so cutting always removes at least one byte and may leave
    // none.
    std::uniform_int_distribution<size_t> pos(0, bytes.size() - 1);
    // The rounds take turns: overwrite one byte, cut the tail off, insert one byte.
    switch (round % 3) {
      case 0: bytes[pos(rng)] = static_cast<uint8_t>(rng()); break;
      case 1: bytes.resize(pos(rng)); break;
      default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pos(rng)), static_cast<uint8_t>(rng())); break;
    }
    (void)PatchesMetadata::decode(bytes).into_result();
  }
  // A field key with its value cut off must be an error, not a default value.
  EXPECT_FALSE(PatchesMetadata::decode(std::vector<uint8_t>{0x08}).into_result().ok());
}

// Patches rebuilt without checks from damaged slots: every operation ends
// in an error or a result, never a stop or a read outside an array.
TEST(Patches, CorruptPatchesGiveErrors) {
  ExecutionCtx ctx(array_library_session());
  const auto unchecked = [](uint64_t len, uint64_t offset, ArrayRef indices, std::optional<ArrayRef> chunks,
                            std::optional<uint64_t> within) {
    // Read before indices is moved away below. One value is made per index, so the lengths always
    // match and the damage is only in the arguments given.
    const uint64_t n = indices.len();
    std::vector<int32_t> v(n, 1);
    return Patches::from_parts_unchecked(len, offset, std::move(indices),
                                         PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(v),
                                                                              Validity::non_nullable())
                                             .into_array(),
                                         std::move(chunks), within);
  };
  // The chunk offsets themselves are right, with both patches before row 2048; only the offset
  // within chunk is missing, and a search by chunk cannot place its window without it.
  const Patches no_within = unchecked(3000, 0, values<uint16_t>({5, 1030}), values<uint8_t>({0, 1, 2}), std::nullopt);
  EXPECT_EQ(no_within.search_index(5, ctx).error().to_string(),
            "Other error: offset_within_chunk is required to be set");
  EXPECT_EQ(no_within.take_search(values<uint32_t>({5}), false, ctx).error().to_string(),
            "Other error: offset_within_chunk is required to be set");
  // All take indices null: no search runs, so no error.
  EXPECT_FALSE(no_within.take_search(values<uint32_t>({5}, Validity::all_invalid()), false, ctx)->has_value());
  EXPECT_EQ(unchecked(3000, 0, values<uint16_t>({5}), std::nullopt, std::nullopt).chunk_offset_at(0, ctx)
                .error()
                .to_string(),
            "Other error: chunk_offsets must be set to retrieve offset at index");

  // One chunk offset for rows that touch three chunks: row 2100 lies in chunk 2, which has no
  // entry.
  const Patches short_chunks = unchecked(3000, 0, values<uint16_t>({5, 2100}), values<uint8_t>({0}), 0);
  EXPECT_FALSE(short_chunks.take_search(values<uint32_t>({2100}), false, ctx).ok());
  EXPECT_FALSE(short_chunks.search_index(2100, ctx).ok());
  // Row 1500 lies in chunk 1, whose window would run from 9 to 200 although only two patches
  // exist.
  const Patches wild_chunks = unchecked(3000, 0, values<uint16_t>({5, 2100}), values<uint8_t>({0, 9, 200}), 0);
  EXPECT_FALSE(wild_chunks.take_search(values<uint32_t>({1500}), false, ctx).ok());
  EXPECT_FALSE(wild_chunks.search_index(1500, ctx).ok());

  // Index 50 lies past the 10 rows. mask must name it even though the mask's own row 3 is a valid
  // patch.
  const Patches past_rows = unchecked(10, 0, values<uint32_t>({3, 50}), std::nullopt, std::nullopt);
  EXPECT_EQ(past_rows.mask(Mask::from_indices(10, {3}), ctx).error().to_string(),
            "Other error: Patch index 50 lies outside the 10 rows of the mask");
  // filter accepts the same patches; success is asserted here, not which rows come back.
  EXPECT_TRUE(past_rows.filter(Mask::from_indices(10, {3, 4}), ctx).ok());
  // An offset of 300 cannot be held in the u8 index type, whose maximum is 255, so the conversion
  // fails instead of wrapping.
  const Patches offset_too_wide = unchecked(10, 300, values<uint8_t>({5}), std::nullopt, std::nullopt);
  EXPECT_EQ(offset_too_wide.take_map(values<uint32_t>({1}), false, ctx).error().to_string(),
            "Try from int error:out of range integral type conversion attempted");
  // Search by halves expects increasing order, so for 7, 2, 5 only a normal end is asserted and
  // the rows found are left open.
  const Patches unsorted = unchecked(10, 0, values<uint32_t>({7, 2, 5}), std::nullopt, std::nullopt);
  EXPECT_TRUE(unsorted.take_map(values<uint32_t>({2, 5, 7}), false, ctx).ok());
  EXPECT_TRUE(unsorted.take_search(values<uint32_t>({2, 5, 7}), false, ctx).ok());
  EXPECT_TRUE(unsorted.filter(Mask::from_indices(10, {2, 5}), ctx).ok());
}

}  // namespace
}  // namespace tarnel
