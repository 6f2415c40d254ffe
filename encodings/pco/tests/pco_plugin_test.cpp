// The metadata message, the rebuild of a serialized node with its checks,
// the round trip through the array serializer and damaged messages.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/testing/serialization_checks.hpp>
#include <tarnel/utils/debug.hpp>

#include "pco_test_env.hpp"

namespace tarnel::pco {
namespace {

using namespace testing;

// Tests the path between a Pcodec array and its serialized node. Handmade metadata bytes and
// buffer lists go straight to the plugin's deserialize through rebuild, which shows the checks
// made while building a node; other nodes reuse a real chunk's buffers and are also executed,
// which shows the checks made while decoding. The last tests send whole sample arrays through the
// serializer, both intact and damaged.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

// The buffers are one zero byte each, so a result depends on the type, the metadata and the number
// of buffers and children, not on stream contents.
TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, const std::vector<uint8_t>& metadata,
                               size_t n_buffers, std::vector<ArrayRef> children = {}) {
  std::vector<BufferHandle> buffers(n_buffers, BufferHandle(Buffer<uint8_t>::zeroed(1)));
  return array_plugin<PcoPlugin>().deserialize(dtype, len, metadata, buffers, ArrayChildrenVec(std::move(children)),
                                               session());
}

TEST(PcoMetadata, Bytes) {
  // Counts are varints: 300 is 2 * 128 + 44, so it is written as 0xAC (44 with the continuation
  // bit) and then 0x02. A count of zero is not written, but its page still appears as an empty
  // entry, so the number of pages survives the round trip.
  const struct {
    PcoMetadata metadata;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{}, hex({})},
      {{.header = {}, .chunks = {PcoChunkInfo{{PcoPageInfo{0}}}}}, hex({0x12, 0x02, 0x0A, 0x00})},
      {{.header = {}, .chunks = {PcoChunkInfo{{PcoPageInfo{300}}}}}, hex({0x12, 0x05, 0x0A, 0x03, 0x08, 0xAC, 0x02})},
      {{.header = {4, 1}, .chunks = {PcoChunkInfo{}}}, hex({0x0A, 0x02, 0x04, 0x01, 0x12, 0x00})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_pco_metadata(c.metadata), c.bytes);
    EXPECT_EQ(*PcoMetadata::decode(c.bytes), c.metadata);
  }
  // A count keeps the low 32 bits of its varint; unknown fields at any level are skipped.
  EXPECT_EQ(PcoMetadata::decode(hex({0x12, 0x08, 0x0A, 0x06, 0x08, 0x85, 0x80, 0x80, 0x80, 0x10}))
                ->chunks[0].pages[0].n_values,
            5u);
  // One unknown field stands beside the chunks and another inside the first chunk. Both are
  // skipped by their encoded length, and the first chunk still counts although no page is left in
  // it.
  EXPECT_EQ(PcoMetadata::decode(hex({0x18, 0x07, 0x12, 0x05, 0x15, 0x01, 0x02, 0x03, 0x04, 0x12, 0x00}))
                ->chunks.size(),
            2u);
  EXPECT_EQ(to_debug_string(PcoMetadata{.header = {4, 1}, .chunks = {PcoChunkInfo{{PcoPageInfo{1000}}}}}),
            "PcoMetadata { header: [4, 1], chunks: [PcoChunkInfo { pages: [PcoPageInfo { n_values: 1000 }] }] }");
}

// Nodes that a damaged file can hold: every one is an error, never a stop.
TEST(PcoPlugin, MalformedNodesAreErrors) {
  // Three chunks of 2, 0 and 1 pages.
  const std::vector<uint8_t> three_chunks = hex({0x12, 0x04, 0x0A, 0x00, 0x0A, 0x00, 0x12, 0x00, 0x12, 0x02, 0x0A, 0x00});
  const ArrayRef validity = bools({true, false});
  // Buffers come as chunk metas first, then pages, so three chunks with 2 + 0 + 1 pages need 3 + 3
  // = 6. Five buffers leave two for three pages, and two do not even cover the chunk metas.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"five buffers", rebuild(kI32, 0, three_chunks, 5), "pages.len() == expected_n_pages"},
      {"two buffers", rebuild(kI32, 0, three_chunks, 2), "buffers.len() >= metadata.chunks.len()"},
      {"buffers without metadata", rebuild(kI32, 0, hex({}), 1), "pages.len() == expected_n_pages"},
      {"two children", rebuild(kI32.as_nullable(), 2, hex({}), 0, {validity, validity}),
       "PcoArray expected 0 or 1 child, got 2"},
      {"header sent as a varint", rebuild(kI32, 0, hex({0x08, 0x01}), 0), "PcoMetadata.header"},
      {"a truncated page count", rebuild(kI32, 0, hex({0x12, 0x03, 0x0A, 0x01, 0x08}), 0), "PcoPageInfo.n_values"},
      {"a Utf8 type", rebuild(DType::utf8(Nullability::NonNullable), 0, hex({}), 0), "primitive"},
      {"u8 values", rebuild(DType::primitive(PType::U8, Nullability::NonNullable), 0, hex({}), 0),
       "does not support ptype u8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
  // With the right number of buffers the node is accepted although its buffers are placeholders:
  // building does not decode them, and zero rows agree with page counts of zero.
  const TarnelResult<ArrayRef> six = rebuild(kI32, 0, three_chunks, 6);
  ASSERT_TRUE(six.ok()) << six.error().to_string();
  EXPECT_EQ(six->vtable().buffer_names(*six), (std::vector<std::string>{"chunk_meta_0", "chunk_meta_1", "chunk_meta_2",
                                                                        "page_0", "page_1", "page_2"}));
  // A nullable node without a validity child is read as having no nulls.
  EXPECT_EQ(rebuild(kI32.as_nullable(), 0, hex({}), 0)->validity()->kind(), Validity::Kind::AllValid);
}

// Nodes whose page counts claim more values than the file holds, or other
// values than the valid rows: each is an error before memory is sized by the
// claim, or a failed allocation reported as an error.
TEST(PcoPlugin, ClaimedCountsAreCheckedBeforeAllocating) {
  const ArrayRef sample = compress(prim<int32_t>({5, 6, 7, 8, 9}));
  const PcoData& real = sample.data<Pco>();
  ASSERT_EQ(real.chunk_metas.size(), 1u);
  // The chunk meta comes from a real chunk, so that a case meant to fail on its counts does not
  // fail on unreadable metadata first.
  const BufferHandle chunk_meta(real.chunk_metas[0]);
  const BufferHandle empty_page(Buffer<uint8_t>::zeroed(0));
  constexpr uint64_t kTerabyteRows = uint64_t{1} << 40;
  constexpr uint32_t kPageValues = uint32_t{1} << 24;
  // One chunk whose pages claim `n_values` each.
  const auto node = [&](uint64_t len, std::vector<uint32_t> pages, std::vector<ArrayRef> children = {},
                        Nullability nullability = Nullability::NonNullable) {
    PcoMetadata metadata{.header = real.metadata.header, .chunks = {PcoChunkInfo{}}};
    std::vector<BufferHandle> buffers{chunk_meta};
    for (const uint32_t n : pages) {
      metadata.chunks[0].pages.push_back(PcoPageInfo{n});
      // A claim of 5 gets the sample's real page, which does hold five values; any other claim
      // gets an empty page.
      buffers.push_back(n == 5 ? BufferHandle(real.pages[0]) : empty_page);
    }
    return array_plugin<PcoPlugin>().deserialize(DType::primitive(PType::I32, nullability), len,
                                                 encode_pco_metadata(metadata), buffers,
                                                 ArrayChildrenVec(std::move(children)), session());
  };
  // Builds and then executes the node. A failed build is passed on as it is, so the caller sees
  // one error whichever stage raised it.
  const auto decode = [&](TarnelResult<ArrayRef> built) -> TarnelResult<ArrayRef> {
    TN_ASSIGN_OR_RETURN(ArrayRef array, std::move(built));
    ExecutionCtx ctx(session());
    TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
    return canonical.array();
  };
  // 2^40 rows over 2^24 values a page make 65536 pages, whose claims add up to exactly the row
  // count. The node therefore gets past the comparison with the rows and reaches the allocation,
  // which for i32 is 4 TiB.
  std::vector<uint32_t> terabyte_pages(kTerabyteRows / kPageValues, kPageValues);
  // The first two nodes are refused while being built, since 5 values cannot fill 6 or 2^40 valid
  // rows. The third has five values for five rows, but one row is null, so only 4 values are
  // expected.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"pages short of the rows", node(6, {5}), "add up to 5 but the array has 6 valid rows"},
      {"pages short of a terabyte of rows", node(kTerabyteRows, {5}), "valid rows"},
      {"pages beyond the valid rows", decode(node(5, {5}, {bools({true, false, true, true, true})},
                                                  Nullability::Nullable)),
       "pages hold 5 values but the array has 4 valid rows"},
      {"empty pages claiming a terabyte of values", decode(node(kTerabyteRows, terabyte_pages)),
       "memory allocation of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
  // The same node with its true counts decodes.
  const TarnelResult<ArrayRef> honest = decode(node(5, {5}));
  ASSERT_TRUE(honest.ok()) << honest.error().to_string();
  EXPECT_EQ(int_rows(*honest), int_rows(sample));
}

std::vector<ArrayRef> sample_arrays() {
  std::vector<int64_t> many;
  for (int i = 0; i < 3000; ++i) many.push_back(i * 37 - 1000);
  // The first array must keep at least 20 rows, because the slicing test below cuts 10..20 from
  // it. The others cover nulls among values, with a page limit of 2 for three valid values, then
  // floats, no rows at all and rows without a single value.
  return {
      compress(prim<int64_t>(many), 1000),
      compress(nullable<int32_t>({-1, std::nullopt, 1 << 20, 7, std::nullopt}), 2),
      compress(prim<double>({0.5, -0.25, 1e10, 0.1}), 8192),
      compress(prim<uint16_t>({}), 8192),
      compress(nullable<uint32_t>({std::nullopt, std::nullopt}), 8192),
  };
}

TEST(PcoSerialize, RoundTripsByteForByte) {
  for (const ArrayRef& array : sample_arrays()) {
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(int_rows(*back), int_rows(array));
  }
}

TEST(PcoSerialize, SlicedArraysAreRefused) {
  // The metadata message has a header and chunks but no place for a window, so a sliced array
  // can't be written as it stands and the serializer must refuse it.
  const ArrayRef sliced = *PcoArray::slice(sample_arrays()[0], 10, 20);
  const auto written = sliced.serialize(ArrayContext(), session(), SerializeOptions{});
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(has(written.error().to_string(), "cannot be serialized")) << written.error().to_string();
}

TEST(PcoSerialize, DamagedMessagesGiveErrorsNeverStops) {
  // The fixed seed lets a failing run be repeated with the same damage.
  std::mt19937_64 rng(0x9c01);
  for (const ArrayRef& array : sample_arrays()) {
    test::read_damaged(array, session(), rng, test::DamagedReads(1000, 4000, 8));
  }
}

TEST(PcoRegistration, AddsThePlugin) {
  // The first check shows that the test session has the encoding registered; the second pins the
  // plugin's id to its literal text, so a renamed id is noticed.
  EXPECT_TRUE(session().get_or_insert_default<ArraySession>()->find(Pco::id()).has_value());
  EXPECT_TRUE(array_plugin<PcoPlugin>().is(Id("tarnel.pco")));
}

}  // namespace
}  // namespace tarnel::pco
