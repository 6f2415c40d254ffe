// The bit-packed node: its metadata bytes, the rebuild with its checks, the
// round trip through the array serializer, and damaged messages.
#include <gtest/gtest.h>

#include <random>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/arrays/patched/patched.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/settings.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/testing/serialization_checks.hpp>

#include "fastlanes_test_env.hpp"
#include "tarnel/fastlanes/bitpacked_plugin.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

// Takes ints so that byte literals can be listed plainly. Each must lie in 0 to 255, since a
// larger one would be silently cut to its low 8 bits.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

const DType kU32 = DType::primitive(PType::U32, Nullability::NonNullable);

// Calls the plug-in directly with hand-made parts, so a test can combine metadata, buffers and
// children that the encoder would not produce. The plug-in is named by type and not looked up in
// the session, so the session's choice of table does not affect it.
TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, const std::vector<uint8_t>& metadata,
                               std::vector<BufferHandle> buffers, std::vector<ArrayRef> children = {}) {
  const ArrayPluginRef plugin = array_plugin<BitPackedPlugin>();
  return plugin.deserialize(dtype, len, metadata, buffers, ArrayChildrenVec(std::move(children)), session());
}

// Returns exactly the requested number of bytes, starting skip bytes past a 64-byte boundary.
// zeros(128, 1) therefore has the right length for one block at width 1 but an odd address, which
// leaves alignment as the thing at fault.
BufferHandle zeros(size_t bytes, size_t skip = 0) {
  BufferMut<uint8_t> out = BufferMut<uint8_t>::zeroed_aligned(bytes + skip, Alignment(64));
  ByteBuffer all = std::move(out).freeze();
  return BufferHandle(all.slice_with_alignment(skip, skip + bytes, Alignment(1)));
}

std::vector<uint8_t> metadata_of(const ArrayRef& array) {
  return *array_plugin<BitPackedPlugin>().serialize_metadata(array);
}

TEST(BitPackedPlugin, MetadataBytes) {
  ExecutionCtx ctx(session());
  // Width 0 and offset 0 are default values and are left out, so the metadata is empty.
  EXPECT_EQ(metadata_of(*bitpack_encode_unchecked(prim<uint32_t>({1, 2}), 0)), hex({}));
  // The bytes are protobuf fields: 0x08 is the tag of field 1 as a varint, here the width,
  // followed by its value 3.
  EXPECT_EQ(metadata_of(*bitpack_encode_unchecked(prim<uint32_t>({1, 2}), 3)), hex({0x08, 0x03}));
  const ArrayRef sliced = *bitpacked_slice(*BitPackedArray::from_array(*bitpack_encode_unchecked(
                                               prim<uint32_t>(std::vector<uint32_t>(2000, 1)), 1)),
                                           1000, 1030, ctx);
  // Tag 0x10 is field 2, the offset. Its varint E8 07 carries 7 bits a byte, low bits first: 0x68
  // + 7 * 128 = 104 + 896 = 1000.
  EXPECT_EQ(metadata_of(sliced), hex({0x08, 0x01, 0x10, 0xE8, 0x07}));
  // Patches: len 1, offset 0, u8 indices (code 0), one u64 chunk offset (code 3).
  const ArrayRef patched = *bitpack_encode(prim<uint32_t>({1, 300}), 2, std::nullopt, ctx);
  // Width 2 holds at most 3, so 300 becomes the one patch. Tag 0x1A opens a nested message of 8
  // bytes. Its zero offset and zero index type are left out, while the final field is written
  // although it is 0, so that pair of bytes has to stay.
  EXPECT_EQ(metadata_of(patched),
            hex({0x08, 0x02, 0x1A, 0x08, 0x08, 0x01, 0x20, 0x01, 0x28, 0x03, 0x30, 0x00}));
}

// The width and the offset into the first chunk; the patches' own offset is not part of it.
TEST(BitPackedPlugin, MetadataText) {
  ExecutionCtx ctx(session());
  std::vector<uint32_t> values(2000, 1);
  // 300 does not fit in 2 bits, so row 1500 becomes a patch. It lies inside the later cut of rows
  // 1030 to 1600, whose offset is 1030 - 1024 = 6.
  values[1500] = 300;
  const ArrayRef patched = *bitpack_encode(prim<uint32_t>(values), 2, std::nullopt, ctx);
  const struct {
    const char* name;
    ArrayRef array;
    const char* text;
  } cases[] = {
      {"plain", *bitpack_encode_unchecked(prim<uint32_t>({1, 2}), 3), "bit_width: 3, offset: 0"},
      {"patched", patched, "bit_width: 2, offset: 0"},
      {"patched, sliced into its second chunk", *bitpacked_slice(*BitPackedArray::from_array(patched), 1030, 1600, ctx),
       "bit_width: 2, offset: 6"},
  };
  for (const auto& c : cases) {
    std::string text;
    c.array.vtable().fmt_metadata(c.array, text);
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(BitPackedPlugin, EmptyMetadataIsWidthZero) {
  // At width 0 a block takes no bytes, so an empty buffer is enough for 5000 rows, and each of
  // them decodes to 0.
  const TarnelResult<ArrayRef> rebuilt = rebuild(kU32, 5000, hex({}), {BufferHandle()});
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
  EXPECT_EQ(decoded_rows(*rebuilt), Rows(5000, 0));
}

// Nodes that a damaged file can hold: every one is an error, never a stop.
TEST(BitPackedPlugin, MalformedNodesAreErrors) {
  // Children go in by position: patch indices, patch values, then chunk offsets when the metadata
  // announces them, and validity last. A case that changes the metadata has to change its list of
  // children to match.
  const ArrayRef indices = prim<uint8_t>({1}).into_array();
  const ArrayRef values = prim<uint32_t>({99}).into_array();
  // The rebuilds run while this table is filled, and each outcome is kept for the loop below. A
  // packed block always covers 1024 rows, so it takes 128 bytes per bit of width, even for 4 rows.
  // Two rows at offset 1023 (varint FF 07) reach row 1025 and need two blocks, hence 256 bytes at
  // width 1. With UINT64_MAX - 5 rows, adding the offset 10 would wrap around, so the block count
  // must not be computed from a wrapped sum.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    // Matched as a part of the error text, so wording around it may change without breaking the
    // case.
    const char* expected;
  } cases[] = {
      {"two buffers", rebuild(kU32, 4, hex({0x08, 0x01}), {zeros(128), zeros(128)}), "Expected 1 buffer, got 2"},
      {"no buffer", rebuild(kU32, 4, hex({0x08, 0x01}), {}), "Expected 1 buffer, got 0"},
      {"width past u8", rebuild(kU32, 4, hex({0x08, 0xAC, 0x02}), {zeros(0)}),
       "BitPackedMetadata bit_width 300 does not fit in u8"},
      {"width past 64", rebuild(kU32, 4, hex({0x08, 0x41}), {zeros(0)}), "Unsupported bit width 65"},
      {"width past the type", rebuild(kU32, 4, hex({0x08, 0x21}), {zeros(33 * 128)}), "Bit width 33 exceeds"},
      {"offset of a whole block", rebuild(kU32, 4, hex({0x08, 0x01, 0x10, 0x80, 0x08}), {zeros(256)}),
       "Offset must be less than the full block i.e., 1024, got 1024"},
      {"offset past u16", rebuild(kU32, 4, hex({0x08, 0x01, 0x10, 0xF0, 0xA2, 0x04}), {zeros(128)}),
       "BitPackedMetadata offset 70000 does not fit in u16"},
      {"short packed buffer", rebuild(kU32, 4, hex({0x08, 0x01}), {zeros(127)}), "Expected 128 packed bytes, got 127"},
      {"packed buffer for one block, rows for two", rebuild(kU32, 2, hex({0x08, 0x01, 0x10, 0xFF, 0x07}), {zeros(128)}),
       "Expected 256 packed bytes, got 128"},
      {"rows whose block count overflows", rebuild(kU32, UINT64_MAX - 5, hex({0x08, 0x01, 0x10, 0x0A}), {zeros(128)}),
       "too long"},
      {"misaligned packed buffer", rebuild(kU32, 4, hex({0x08, 0x01}), {zeros(128, 1)}), "not aligned to 4 bytes"},
      {"float type", rebuild(DType::primitive(PType::F32, Nullability::NonNullable), 4, hex({0x08, 0x01}), {zeros(128)}),
       "integer"},
      {"utf8 type", rebuild(DType::utf8(Nullability::NonNullable), 4, hex({0x08, 0x01}), {zeros(128)}),
       "DType utf8 is not a primitive type"},
      // The type is looked at last, after everything the node itself holds.
      {"utf8 type, width past u8",
       rebuild(DType::utf8(Nullability::NonNullable), 4, hex({0x08, 0xAC, 0x02}), {zeros(0)}),
       "BitPackedMetadata bit_width 300 does not fit in u8"},
      {"utf8 type, four children", rebuild(DType::utf8(Nullability::NonNullable), 4, hex({0x08, 0x01}), {zeros(128)},
                                           {indices, values, bools({true}), bools({true})}),
       "Expected 0 or 1 children, got 4"},
      // The validity child is fetched before the patch children.
      {"short validity, signed patch indices",
       rebuild(kU32, 4, hex({0x08, 0x01, 0x1A, 0x04, 0x08, 0x01, 0x18, 0x04}), {zeros(128)},
               {prim<int8_t>({1}).into_array(), values, bools({true})}),
       "Child 2 has length 1, expected 4"},
      {"signed patch indices", rebuild(kU32, 4, hex({0x08, 0x01, 0x1A, 0x04, 0x08, 0x01, 0x18, 0x04}), {zeros(128)},
                                       {prim<int8_t>({1}).into_array(), values}),
       "Patch indices must be unsigned integers"},
      {"unknown index type", rebuild(kU32, 4, hex({0x08, 0x01, 0x1A, 0x04, 0x08, 0x01, 0x18, 0x0B}), {zeros(128)},
                                     {indices, values}),
       "invalid i32 value 11 for PType: unknown enumeration value 11"},
      {"negative index type",
       rebuild(kU32, 4, hex({0x08, 0x01, 0x1A, 0x0D, 0x08, 0x01, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
               {zeros(128)}, {indices, values}),
       "invalid i32 value -1 for PType: unknown enumeration value -1"},
      {"four children for patches without chunk offsets",
       rebuild(kU32, 4, hex({0x08, 0x01, 0x1A, 0x02, 0x08, 0x01}), {zeros(128)},
               {indices, values, bools({true, true, true, true}), bools({true})}),
       "Expected 2 or 3 children, got 4"},
      {"patch past the rows", rebuild(kU32, 4, hex({0x08, 0x01, 0x1A, 0x02, 0x08, 0x01}), {zeros(128)},
                                      {prim<uint8_t>({9}).into_array(), values}),
       "longer than the array length"},
      {"unsorted patches", rebuild(kU32, 4, hex({0x08, 0x01, 0x1A, 0x02, 0x08, 0x02}), {zeros(128)},
                                   {prim<uint8_t>({2, 1}).into_array(), prim<uint32_t>({5, 6}).into_array()}),
       "strictly increasing"},
      {"unsorted patches of another encoding",
       rebuild(kU32, 4, hex({0x08, 0x01, 0x1A, 0x02, 0x08, 0x02}), {zeros(128)},
               {*bitpack_encode_unchecked(prim<uint8_t>({2, 1}), 2), prim<uint32_t>({5, 6}).into_array()}),
       "Patch indices must be strictly increasing, got 1 after 2"},
      // Two blocks of rows, u16 indices 1 and 1500, two u8 chunk offsets.
      {"chunk offsets that miss a chunk's patches",
       rebuild(kU32, 2000, hex({0x08, 0x01, 0x1A, 0x08, 0x08, 0x02, 0x18, 0x01, 0x20, 0x02, 0x28, 0x00}), {zeros(256)},
               {prim<uint16_t>({1, 1500}).into_array(), prim<uint32_t>({5, 6}).into_array(),
                prim<uint8_t>({0, 0}).into_array()}),
       "Patch chunk offset 0 of chunk 1 does not point at its patches"},
      {"chunk offsets for fewer chunks than the rows touch",
       rebuild(kU32, 2000, hex({0x08, 0x01, 0x1A, 0x08, 0x08, 0x02, 0x18, 0x01, 0x20, 0x01, 0x28, 0x00}), {zeros(256)},
               {prim<uint16_t>({1, 1500}).into_array(), prim<uint32_t>({5, 6}).into_array(),
                prim<uint8_t>({0}).into_array()}),
       "Patch chunk offsets hold 1 entries, the rows touch 2 chunks"},
      {"two children without patches", rebuild(kU32, 4, hex({0x08, 0x01}), {zeros(128)}, {indices, values}),
       "Expected 0 or 1 children, got 2"},
      {"validity of another length", rebuild(DType::primitive(PType::U32, Nullability::Nullable), 4, hex({0x08, 0x01}),
                                             {zeros(128)}, {bools({true})}),
       ""},
      {"truncated metadata", rebuild(kU32, 4, hex({0x08}), {zeros(128)}), "BitPackedMetadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops before error() is read from a rebuild that unexpectedly succeeded.
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
}

// Looks up the plug-in the session actually holds for the encoding, unlike rebuild, which names
// one by type. The encoding has to be registered already, because the lookup's result is
// dereferenced unchecked.
ArrayPluginRef registered_plugin(const TarnelSession& s) {
  return *s.get_or_insert_default<ArraySession>()->find(BitPacked::id());
}

// The session's experimental switch chooses the plug-in table: without it a
// rebuilt array keeps its patches and the plug-in answers for its own
// encoding only; with it, patches come back as a patched array around a
// bit-packed array without them, and a failed validation is the plug-in's own
// error. The switch chooses whether it was stored before the encodings were
// registered or after.
TEST(BitPackedPatchedPlugin, TheSwitchChoosesThePluginTable) {
  // This session has its encodings registered first and gets the switch afterwards, so applying
  // the settings has to exchange the plug-in.
  const TarnelSession after = test::family_session(add_fastlanes_session_parts);
  apply_executor_settings(after, ExecutorSettings{.experimental_patched_array = true});
  const TarnelSession before = test::family_session(add_fastlanes_session_parts);
  // Here the switch is stored first and the encoding registered after it, so the registration
  // itself has to read the switch. Swapping these two steps would no longer test that order.
  before.replace(ExecutorSettings{.experimental_patched_array = true});
  register_bitpacked(EncodingTables::of(before));
  const ArrayPluginRef standard = registered_plugin(session());
  EXPECT_TRUE(standard.is(Id("fastlanes.bitpacked")));
  EXPECT_FALSE(standard.is(Id("tarnel.patched")));

  ExecutionCtx ctx(session());
  std::vector<uint32_t> wide(3000);
  // The common values reach at most 12 and fit in 4 bits, while each 97th row holds 2^20 and
  // becomes a patch. The cut below starts at row 1000, so its first patch is row 1067, which is
  // row 67 of the cut.
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = i % 97 == 0 ? 1U << 20 : static_cast<uint32_t>(i % 13);
  const ArrayRef sliced = *bitpacked_slice(
      *BitPackedArray::from_array(*bitpack_encode(prim<uint32_t>(wide), 4, std::nullopt, ctx)), 1000, 2500, ctx);
  const BitPackedArray source = *BitPackedArray::from_array(sliced);
  // The comparison below means nothing without patches, so their presence in the cut is checked
  // first.
  ASSERT_TRUE(source.patches().has_value());
  std::vector<ArrayRef> children;
  for (const ArrayRef& slot : sliced.slots()) {
    // An absent optional child leaves an empty slot. The plug-in tells children apart by count and
    // position, so empty slots are dropped and not passed on.
    if (slot) children.push_back(slot);
  }
  // The same metadata, packed buffer and children go to the standard and the switched plug-ins, so
  // a difference in the result comes from the plug-in alone.
  const std::vector<uint8_t> meta = metadata_of(sliced);
  // 1, 2 and 3 fit in 2 bits, so this array has no patches for the switched plug-in to move out.
  const ArrayRef unpatched = *bitpack_encode_unchecked(prim<uint32_t>({1, 2, 3}), 2);
  const TarnelResult<ArrayRef> unswitched =
      standard.deserialize(sliced.dtype(), sliced.len(), meta, std::vector<BufferHandle>{source.packed()},
                           ArrayChildrenVec(children), session());
  ASSERT_TRUE(unswitched.ok()) << error_text(unswitched);
  EXPECT_TRUE(unswitched->is<BitPacked>());
  EXPECT_EQ(decoded_rows(*unswitched), decoded_rows(sliced));

  for (const TarnelSession* switched : {&after, &before}) {
    const ArrayPluginRef plugin = registered_plugin(*switched);
    EXPECT_TRUE(plugin.is(Id("fastlanes.bitpacked")));
    // The switched plug-in answers for both encodings because its result can be either one,
    // depending on whether the node has patches.
    EXPECT_TRUE(plugin.is(Id("tarnel.patched")));
    const TarnelResult<ArrayRef> patched =
        plugin.deserialize(sliced.dtype(), sliced.len(), meta, std::vector<BufferHandle>{source.packed()},
                           ArrayChildrenVec(children), *switched);
    ASSERT_TRUE(patched.ok()) << error_text(patched);
    EXPECT_EQ(patched->encoding_id(), Id("tarnel.patched"));
    EXPECT_EQ(decoded_rows(*patched), decoded_rows(sliced));
    // The patched array keeps the bit-packed array in its first slot. That inner array has lost
    // its patches but keeps length, width and offset; a lost offset of 1000 would make it read the
    // wrong rows of the first block.
    const std::optional<BitPackedArray> inner = BitPackedArray::from_array(patched->slots()[0]);
    ASSERT_TRUE(inner.has_value());
    EXPECT_FALSE(inner->patches().has_value());
    EXPECT_EQ(inner->len(), sliced.len());
    EXPECT_EQ(inner->bit_width(), 4);
    EXPECT_EQ(inner->offset(), source.offset());

    const TarnelResult<ArrayRef> plain = plugin.deserialize(
        kU32, 3, metadata_of(unpatched), std::vector<BufferHandle>{BitPackedArray::from_array(unpatched)->packed()},
        ArrayChildrenVec({}), *switched);
    ASSERT_TRUE(plain.ok()) << error_text(plain);
    // With no patches there is nothing to wrap, so the plain bit-packed array comes back even with
    // the switch on.
    EXPECT_TRUE(plain->is<BitPacked>());
    EXPECT_EQ(decoded_rows(*plain), decoded_rows(unpatched));

    // One block at width 1 needs 128 bytes, so 127 fail validation. The switched plug-in reports
    // this in its own words, and the check after the loop shows that the standard one still names
    // the byte counts.
    const TarnelResult<ArrayRef> bad = plugin.deserialize(kU32, 4, hex({0x08, 0x01}),
                                                          std::vector<BufferHandle>{zeros(127)}, ArrayChildrenVec({}),
                                                          *switched);
    EXPECT_TRUE(has(error_text(bad), "BitPacked plugin should only deserialize fastlanes.bitpacked")) << error_text(bad);
  }
  EXPECT_TRUE(has(error_text(rebuild(kU32, 4, hex({0x08, 0x01}), {zeros(127)})), "Expected 128 packed bytes, got 127"));
}

// Covers patches, patches in a cut that starts inside a block, nulls together with patches, a
// signed 64-bit type without patches, and no rows at all. Both serializer tests run over this
// list, so a new sample here is tried whole and damaged.
std::vector<ArrayRef> sample_arrays() {
  ExecutionCtx ctx(session());
  std::vector<uint32_t> wide(3000);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = i % 97 == 0 ? 1U << 20 : static_cast<uint32_t>(i % 13);
  std::vector<std::optional<uint16_t>> sparse(1500);
  for (size_t i = 0; i < sparse.size(); ++i) {
    // Each fifth row stays null. Among the others a multiple of 7 holds 60000, too wide for 5 bits
    // and so a patch, and the rest stay at or below 30: row 7 is patched, row 8 holds 8, row 35 is
    // null.
    if (i % 5 != 0) sparse[i] = static_cast<uint16_t>(i % 7 == 0 ? 60000 : i % 31);
  }
  const ArrayRef patched = *bitpack_encode(prim<uint32_t>(wide), 4, std::nullopt, ctx);
  return {
      patched,
      *bitpacked_slice(*BitPackedArray::from_array(patched), 1000, 2500, ctx),
      *bitpack_encode(nullable<uint16_t>(sparse), 5, std::nullopt, ctx),
      *bitpack_encode_unchecked(prim<int64_t>({1, 2, 3, 4, 5, 6, 7}), 3),
      *bitpack_encode_unchecked(prim<uint8_t>({}), 2),
  };
}

TEST(BitPackedSerialize, RoundTripsByteForByte) {
  for (const ArrayRef& array : sample_arrays()) {
    // The cut sample comes back right only if its offset of 1000 survives the trip, since its
    // buffer still begins at the start of a block.
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(decoded_rows(*back), decoded_rows(array));
    EXPECT_EQ(rows_of(*back), rows_of(array));
  }
}

TEST(BitPackedSerialize, CorruptMessagesGiveErrorsNeverStops) {
  // The fixed seed repeats the same damage on each run. One generator serves the whole list, so
  // adding or reordering samples changes the damage done to those after them.
  std::mt19937_64 rng(0xb17);
  for (const ArrayRef& array : sample_arrays()) {
    test::read_damaged(array, session(), rng, test::DamagedReads(1000, 5000, 64));
  }
}

}  // namespace
}  // namespace tarnel::fastlanes
