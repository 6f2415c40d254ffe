// The metadata message, the rebuild of serialized nodes with its checks, the
// round trip through the array serializer, damaged messages, and what the
// registration adds to a session.
#include <cmath>
#include <limits>
#include <random>
#include <string_view>

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/session.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/settings.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/testing/serialization_checks.hpp>
#include <tarnel/testing/registered_kernels.hpp>
#include <tarnel/utils/debug.hpp>

#include "alp_test_env.hpp"
#include "tarnel/alp/alp_compute.hpp"
#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {
namespace {

using namespace testing;

// Takes ALP arrays through their serialized form and back, and checks what the registration gives
// a session. Metadata bytes are written by hand with hex, and rebuild hands them to the plug-in
// with the child arrays, in the order encoded integers, patch indices, patch values, chunk
// offsets. Well-formed nodes must decode to the expected bits and malformed ones must return an
// error as a result. Later tests send sample_arrays through the serializer whole and damaged,
// compare the registered kernels by their debug text, and check how the experimental switch
// changes the plug-in.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

const DType kF64 = DType::primitive(PType::F64, Nullability::NonNullable);
const DType kF32 = DType::primitive(PType::F32, Nullability::NonNullable);

// Passes no buffers, because an ALP node keeps its data in its children. The result is handed back
// unopened, so a test can look at the error as well as at the array.
TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, const std::vector<uint8_t>& metadata,
                               std::vector<ArrayRef> children) {
  return array_plugin<ALPPlugin>().deserialize(dtype, len, metadata, {}, ArrayChildrenVec(std::move(children)),
                                              session());
}

std::vector<uint8_t> metadata_of(const ArrayRef& array) { return *array_plugin<ALPPlugin>().serialize_metadata(array); }

// The bytes are protobuf fields: 0x08 is the tag of field 1, e, and 0x10 the tag of field 2, f,
// each followed by its value, so (17, 16) is 08 11 10 10. A field equal to 0 is left out, which
// makes the metadata for (0, 0) empty.
TEST(AlpPlugin, MetadataBytes) {
  EXPECT_EQ(metadata_of(ALPArray::make(prim<int64_t>({1}), Exponents{17, 16}, std::nullopt)),
            hex({0x08, 0x11, 0x10, 0x10}));
  EXPECT_EQ(metadata_of(ALPArray::make(prim<int64_t>({1}), Exponents{14, 13}, std::nullopt)),
            hex({0x08, 0x0E, 0x10, 0x0D}));
  EXPECT_EQ(metadata_of(ALPArray::make(prim<int64_t>({1}), Exponents{0, 0}, std::nullopt)), hex({}));
}

TEST(AlpPlugin, RebuildsFromChildren) {
  // The metadata sets e = 2 and leaves f out, so f reads as 0 and 125 decodes as 125 * 0.01 =
  // 1.25.
  const TarnelResult<ArrayRef> back = rebuild(kF64, 3, hex({0x08, 0x02}), {prim<int64_t>({125, -5, 0})});
  ASSERT_TRUE(back.ok()) << error_text(back);
  EXPECT_EQ(ALPArray::exponents(*back), (Exponents{2, 0}));
  EXPECT_EQ(decoded_bits<double>(*back), input_bits<double>(prim<double>({1.25, -0.05, 0.0})));
  // Empty metadata: exponents (0, 0), which validate.
  EXPECT_TRUE(rebuild(kF32, 1, hex({}), {prim<int32_t>({7})}).ok());
}

// Nodes that a damaged file can hold: every one is an error, never a stop.
TEST(AlpPlugin, MalformedNodesAreErrors) {
  const ArrayRef ints = prim<int64_t>({1, 2, 3});
  // Patches: len 1, indices u64 (code 3).
  const std::vector<uint8_t> one_patch = {0x08, 0x01, 0x1A, 0x04, 0x08, 0x01, 0x18, 0x03};
  // The numbers sit just past their limits. AC 02 is the varint 300, too large for a byte; 0x13 is
  // 19, one past the last f64 exponent; 0x0B is 11, one past the last f32 exponent. Tag 0x1A opens
  // the nested patches message, where field 1 is the patch count, field 3 the index type, field 4
  // the number of chunk offsets and field 5 their type, here 0x63 = 99. The rebuilds run while the
  // table is filled, and the loop below just reads their results.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"an integer type", rebuild(DType::primitive(PType::I32, Nullability::NonNullable), 3, hex({}), {ints}),
       "f32 or f64"},
      {"exponent beyond a byte", rebuild(kF64, 3, hex({0x08, 0xAC, 0x02}), {ints}), ""},
      {"exponent beyond the table", rebuild(kF64, 3, hex({0x08, 0x13}), {ints}), "e out of bounds: 19"},
      {"f beyond the f32 table", rebuild(kF32, 3, hex({0x10, 0x0B}), {prim<int32_t>({1, 2, 3})}),
       "f out of bounds: 11"},
      {"truncated metadata", rebuild(kF64, 3, hex({0x08}), {ints}), "ALPMetadata"},
      {"no children", rebuild(kF64, 3, hex({}), {}), ""},
      {"encoded of another length", rebuild(kF64, 4, hex({}), {ints}), ""},
      {"patches without children", rebuild(kF64, 3, one_patch, {ints}), ""},
      {"signed patch indices", rebuild(kF64, 3, hex({0x1A, 0x04, 0x08, 0x01, 0x18, 0x07}),
                                       {ints, prim<int64_t>({1}), prim<double>({0.5})}),
       "Patch indices must be unsigned integers"},
      {"patch index past the rows", rebuild(kF64, 3, one_patch, {ints, prim<uint64_t>({9}), prim<double>({0.5})}),
       "longer than the array length"},
      {"unsorted patch indices",
       rebuild(kF64, 3, hex({0x1A, 0x04, 0x08, 0x02, 0x18, 0x03}),
               {ints, prim<uint64_t>({2, 1}), prim<double>({0.5, 0.25})}),
       "strictly increasing"},
      {"unknown chunk offset type",
       rebuild(kF64, 3, hex({0x1A, 0x08, 0x08, 0x01, 0x18, 0x03, 0x20, 0x01, 0x28, 0x63}),
               {ints, prim<uint64_t>({1}), prim<double>({0.5}), prim<uint64_t>({0})}),
       "invalid i32 value 99 for PType"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stop the test on success, since the next line reads the error, which a successful
    // result does not have.
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
}

// Chunk offsets that do not describe the patches rebuild, but decoding
// them is an error, never a read outside the buffers.
TEST(AlpPlugin, InconsistentChunkOffsetsFailTheDecode) {
  // Declares one patch with u64 indices and two u64 chunk offsets. The array has three rows and so
  // spans a single chunk, which makes two offsets one too many in both cases; the second case also
  // points past the single patch.
  const std::vector<uint8_t> meta = {0x1A, 0x08, 0x08, 0x01, 0x18, 0x03, 0x20, 0x02, 0x28, 0x03};
  const struct {
    const char* name;
    std::vector<uint64_t> chunks;
  } cases[] = {{"too many chunks", {0, 0}}, {"offset past the patches", {5, 9}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> back =
        rebuild(kF64, 3, meta, {prim<int64_t>({1, 2, 3}), prim<uint64_t>({1}), prim<double>({0.5}), prim<uint64_t>(c.chunks)});
    // An error at the rebuild is accepted too, and leaves nothing to decode.
    if (!back.ok()) continue;
    // The offsets are used when the patches are applied, so the array has to be executed down to
    // its canonical form for the mismatch to show.
    ExecutionCtx ctx(session());
    EXPECT_FALSE(execute_until_canonical(*back, ctx).ok());
  }
}

// The samples cover different shapes of node: a short column of plain decimals, 3000 rows with NaN
// at rows 7, 507, 1007 and so on in all three chunks, nulls next to a -0.0 that needs a patch,
// floats with 1e30 far outside int32, and no rows at all.
std::vector<ArrayRef> sample_arrays() {
  std::vector<double> many;
  for (int i = 0; i < 3000; ++i) many.push_back(i % 500 == 7 ? std::numeric_limits<double>::quiet_NaN() : i * 0.01);
  return {
      encode(prim<double>({1.5, 2.25, 3.0})),
      encode(prim<double>(many)),
      encode(nullable<double>({0.5, std::nullopt, -0.0, 12.125})),
      encode(prim<float>({0.1f, 0.2f, 1e30f})),
      encode(prim<double>({})),
  };
}

TEST(AlpSerialize, RoundTripsByteForByte) {
  for (const ArrayRef& array : sample_arrays()) {
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    ASSERT_TRUE(back.has_value());
    // The element type is a template argument of decoded_bits, so the type known at run time has
    // to be turned into a branch.
    if (array.dtype().as_ptype() == PType::F64) {
      EXPECT_EQ(decoded_bits<double>(*back), decoded_bits<double>(array));
    } else {
      EXPECT_EQ(decoded_bits<float>(*back), decoded_bits<float>(array));
    }
  }
}

// A slice that starts after a patch of its first chunk records how many of
// that chunk's patches it cut off; the rebuilt node keeps the count, so each
// row's point lookup finds its patch as the decoding does.
TEST(AlpSerialize, SlicedPatchesKeepTheirPlaceInTheirChunks) {
  ExecutionCtx ctx(session());
  std::vector<double> values(3000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i % 100) * 0.5;
  // Multiples of pi have no short decimal form, so these four rows become patches among values in
  // steps of 0.5.
  for (const size_t row : {5, 1030, 1500, 2100}) values[row] = std::acos(-1.0) * static_cast<double>(row);
  // The slice starts at row 1100, inside the second chunk, rows 1024 to 2047. That chunk has
  // patches at rows 1030 and 1500, and the cut falls between them.
  const std::optional<ArrayRef> sliced = *alp_slice(encode(prim<double>(values)), 1100, 3000, ctx);
  ASSERT_TRUE(sliced.has_value());
  const std::optional<Patches> patches = ALPArray::patches(*sliced);
  ASSERT_TRUE(patches.has_value());
  ASSERT_TRUE(patches->chunk_offsets().has_value());
  // One patch of the first remaining chunk, row 1030, was cut off. Without this count, a lookup
  // that goes by the chunk offsets would be out by one patch.
  ASSERT_EQ(patches->offset_within_chunk(), std::optional<uint64_t>(1));
  const std::optional<ArrayRef> back = test::round_trip(*sliced, session());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(ALPArray::patches(*back)->offset_within_chunk(), std::optional<uint64_t>(1));
  // Sliced rows 400 and 1000 are the patched rows 1500 and 2100 of the input; 0 and 1899 are the
  // first and last rows of the slice and hold plain values.
  for (const uint64_t row : {0u, 400u, 1000u, 1899u}) {
    EXPECT_EQ(*back->scalar_at(row, ctx), Scalar::from_f64(values[1100 + row])) << row;
  }
}

TEST(AlpSerialize, DamagedMessagesGiveErrorsNeverStops) {
  // One generator with a fixed seed serves all the samples, so a failing damage can be repeated by
  // running the test again.
  std::mt19937_64 rng(0xA17);
  for (const ArrayRef& array : sample_arrays()) {
    test::read_damaged(array, session(), rng, test::DamagedReads(1500, 4000, 32));
  }
}

TEST(AlpRegistration, AddsPluginKernelsAndAggregates) {
  const TarnelSession& s = session();
  EXPECT_TRUE(s.get_or_insert_default<ArraySession>()->find(ALP::id()).has_value());
  // Each kernel is listed under the parent operation that it runs for when its child is an ALP
  // array. Takes appear under the dictionary encoding, tarnel.dict, and not under a name of their
  // own.
  const struct {
    const char* parent;
    std::vector<std::string> kernels;
  } rows[] = {
      {"tarnel.binary", {"CompareExecuteAdaptor(ALP)"}}, {"tarnel.between", {"BetweenExecuteAdaptor(ALP)"}},
      {"tarnel.filter", {"FilterExecuteAdaptor(ALP)"}},
      {"tarnel.mask", {"MaskExecuteAdaptor(ALP)"}},      {"tarnel.slice", {"SliceExecuteAdaptor(ALP)"}},
      {"tarnel.dict", {"TakeExecuteAdaptor(ALP)"}},
  };
  // Builds the debug text that a registered kernel prints, so the comparison covers the child
  // encoding and the kernel's name together. An empty list gives an empty result.
  const auto registered = [](std::string_view child, const std::vector<std::string>& kernels) {
    std::vector<std::string> out;
    for (const std::string& k : kernels) {
      out.push_back("RegisteredExecuteParentKernel { _child: " + std::string(child) + ", kernel: " + k + " }");
    }
    return out;
  };
  for (const auto& row : rows) {
    // Compares whole lists, so an extra kernel, a missing one or another order fails as well.
    EXPECT_EQ(test::parent_kernels(s, Id(row.parent), ALP::id()), registered("ALP", row.kernels)) << row.parent;
  }
  // ALP-RD: slices, filters and takes; its masks are a reduce rule only, and
  // comparisons and betweens decode (answering them on the codes pays only
  // for bounds on the edges of dictionary entries).
  const struct {
    const char* parent;
    std::vector<std::string> kernels;
  } rd_rows[] = {
      {"tarnel.slice", {"SliceExecuteAdaptor(ALPRD)"}}, {"tarnel.filter", {"FilterExecuteAdaptor(ALPRD)"}},
      {"tarnel.dict", {"TakeExecuteAdaptor(ALPRD)"}},   {"tarnel.mask", {}},
      {"tarnel.binary", {}},                            {"tarnel.between", {}},
  };
  for (const auto& row : rd_rows) {
    // For mask, binary and between the expected list is empty, which checks that no ALP-RD kernel
    // is registered there.
    EXPECT_EQ(test::parent_kernels(s, Id(row.parent), ALPRD::id()), registered("ALPRD", row.kernels)) << row.parent;
  }
  EXPECT_EQ(test::aggregate_kernel(s, Id("tarnel.nan_count"), ALP::id()), "ALPNanCountKernel");
}

TEST(AlpArray, ChildrenNamesAndRecordText) {
  // Both values fit the chosen pair, so the array has no patches and the encoded integers are its
  // single child.
  const ArrayRef plain = encode(prim<double>({1.5, 2.5}));
  EXPECT_EQ(plain.nchildren(), 1u);
  EXPECT_EQ(plain.child_name(0), "encoded");
  std::string text;
  plain.vtable().fmt_metadata(plain, text);
  EXPECT_EQ(text, "exponents: e: 17, f: 16");
  // The infinity cannot be encoded and brings in patches, which add three children: indices,
  // values and chunk offsets.
  const ArrayRef patched = encode(prim<double>({1.5, std::numeric_limits<double>::infinity()}));
  EXPECT_EQ(patched.nchildren(), 4u);
  EXPECT_EQ(patched.child_name(3), "patch_chunk_offsets");
  std::string patched_text;
  patched.vtable().fmt_metadata(patched, patched_text);
  EXPECT_TRUE(has(patched_text, ", patch_offset: 0")) << patched_text;
  // The whole debug text is compared, with and without patches, so renaming or reordering a field
  // in ALPData or PatchesData shows up here.
  EXPECT_EQ(to_debug_string(ALPData{std::nullopt, Exponents{2, 0}}),
            "ALPData { patches_data: None, exponents: Exponents { e: 2, f: 0 } }");
  EXPECT_EQ(to_debug_string(ALPData{PatchesData{4, 3}, Exponents{2, 0}}),
            "ALPData { patches_data: Some(PatchesData { offset: 4, offset_within_chunk: Some(3) }), "
            "exponents: Exponents { e: 2, f: 0 } }");
}

TEST(AlpArray, ValidatedConstruction) {
  // The width of the integers decides the float type and with it the largest exponent: 10 for i32,
  // which stands for f32, and 18 for i64, which stands for f64. The limit itself is accepted for e
  // and f alike, and unsigned or floating children are refused whatever the exponents are.
  const struct {
    const char* name;
    ArrayRef encoded;
    Exponents exponents;
    const char* expected;
  } cases[] = {
      {"i32 accepts 10", prim<int32_t>({1}), {10, 10}, "ok"},
      {"i32 refuses 11", prim<int32_t>({1}), {11, 0}, "e out of bounds: 11"},
      {"i64 accepts 18", prim<int64_t>({1}), {18, 18}, "ok"},
      {"i64 refuses 19", prim<int64_t>({1}), {0, 19}, "f out of bounds: 19"},
      {"u32 child", prim<uint32_t>({1}), {0, 0}, "ALP encoded ints have invalid DType u32"},
      {"f64 child", prim<double>({1}), {0, 0}, "ALP encoded ints have invalid DType f64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> built = ALPArray::try_new(c.encoded, c.exponents, std::nullopt);
    // Success and failure share one check, as error_text is expected to give "ok" for a result
    // without an error.
    EXPECT_TRUE(has(error_text(built), c.expected)) << error_text(built);
  }
  // The float type takes its nullability from the integer child, so no separate flag is passed.
  const ArrayRef nullable_f32 = *ALPArray::try_new(nullable<int32_t>({1, std::nullopt}), {1, 0}, std::nullopt);
  EXPECT_EQ(nullable_f32.dtype(), DType::primitive(PType::F32, Nullability::Nullable));
}

}  // namespace
}  // namespace tarnel::alp

namespace tarnel::alp {
namespace {

using namespace testing;

// The session must already have ALP registered, because the result of find is read without a test.
ArrayPluginRef registered_plugin(const TarnelSession& s) {
  return *s.get_or_insert_default<ArraySession>()->find(ALP::id());
}

// The session's experimental switch chooses the plug-in table: without it a
// rebuilt array keeps its patches and the plug-in answers for "tarnel.alp"
// only; with it, patches come back as a patched array around an ALP array
// without them, and a failed validation is the plug-in's own error. The
// switch chooses whether it was stored before the encodings were registered
// or after.
TEST(AlpPatchedPlugin, TheSwitchChoosesThePluginTable) {
  const TarnelSession after = test::family_session(add_alp_session_parts);
  // The plug-in is registered by now, so applying the settings has to replace it in the session's
  // table.
  apply_executor_settings(after, ExecutorSettings{.experimental_patched_array = true});
  const TarnelSession before = test::family_session(add_alp_session_parts);
  // Here the setting is stored first, and register_alp on the next line has to pick the plug-in
  // that matches it.
  before.replace(ExecutorSettings{.experimental_patched_array = true});
  register_alp(EncodingTables::of(before));
  const ArrayPluginRef standard = registered_plugin(session());
  EXPECT_TRUE(standard.is(Id("tarnel.alp")));
  EXPECT_FALSE(standard.is(Id("tarnel.patched")));
  const DType f64 = DType::primitive(PType::F64, Nullability::NonNullable);
  // e = 1, one patch at row 1 (u64 indices), no chunk offsets.
  const std::vector<uint8_t> meta = {0x08, 0x01, 0x1A, 0x04, 0x08, 0x01, 0x18, 0x03};
  // Gives each plug-in the same node, so that differences in the result come from the plug-in
  // alone. Row 1 stores 0 as its integer, and the patch puts -0.0 there.
  const auto read = [&](ArrayPluginRef plugin, const TarnelSession& reader) {
    return plugin.deserialize(f64, 3, meta, {},
                              ArrayChildrenVec({prim<int64_t>({5, 0, 7}), prim<uint64_t>({1}), prim<double>({-0.0})}),
                              reader);
  };
  const TarnelResult<ArrayRef> unswitched = read(standard, session());
  ASSERT_TRUE(unswitched.ok()) << error_text(unswitched);
  EXPECT_TRUE(unswitched->is<ALP>());
  // The last value is written as 7.0 * 0.1 because that is the product the decode forms,
  // 0.7000000000000001; the literal 0.7 has other bits.
  EXPECT_EQ(decoded_bits<double>(*unswitched), input_bits<double>(prim<double>({0.5, -0.0, 7.0 * 0.1})));
  for (const TarnelSession* switched : {&after, &before}) {
    const ArrayPluginRef plugin = registered_plugin(*switched);
    EXPECT_TRUE(plugin.is(Id("tarnel.alp")));
    EXPECT_TRUE(plugin.is(Id("tarnel.patched")));
    const TarnelResult<ArrayRef> patched = read(plugin, *switched);
    ASSERT_TRUE(patched.ok()) << error_text(patched);
    EXPECT_EQ(patched->encoding_id(), Id("tarnel.patched"));
    // The patches have moved to the outer array, yet the decoded bits must not change, including
    // the sign of the patched zero.
    EXPECT_EQ(decoded_bits<double>(*patched), decoded_bits<double>(*unswitched));
    // Metadata with e alone means no patches, so there is nothing to wrap and the plain ALP array
    // comes back.
    const TarnelResult<ArrayRef> plain =
        plugin.deserialize(f64, 1, hex({0x08, 0x01}), {}, ArrayChildrenVec({prim<int64_t>({5})}), *switched);
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE(plain->is<ALP>());
    // 0x13 sets e = 19, one past the f64 table. The validation error is replaced by the plug-in's
    // own text.
    const TarnelResult<ArrayRef> bad =
        plugin.deserialize(f64, 1, hex({0x08, 0x13}), {}, ArrayChildrenVec({prim<int64_t>({5})}), *switched);
    EXPECT_TRUE(has(error_text(bad), "ALP plugin should only deserialize tarnel.alp")) << error_text(bad);
  }
}

}  // namespace
}  // namespace tarnel::alp
