/*
 * These tests write layout trees to flatbuffers and read them back, checking exact bytes, limits
 * and errors. Each node stores its encoding as an index into a list of ids kept outside the
 * buffer, so many tests change that list to make a node unknown while the bytes stay the same.
 * Reading decodes the root at once and a child when it is first asked for, which decides where an
 * error appears. The last tests cover the flat layout's metadata and its build rules.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/array/stats/trace_warn.hpp>

#include "tarnel/layout/display.hpp"
#include "tarnel/layout/encoding.hpp"
#include "tarnel/layout/layout_settings.hpp"
#include "tarnel/layout/serde.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/layouts/struct_/struct_layout.hpp"
#include "tarnel/layout/layouts/zoned/zoned_layout.hpp"
#include <tarnel/flatbuffers/layout.hpp>
#include "tarnel/testing/layouts.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using testing::flat;
using testing::i32;

// The bytes refer to encodings by index only and cannot be read without the ids, whose order is
// the order in which the writer first met each encoding.
struct Written {
  std::vector<uint8_t> bytes;
  std::vector<Id> ids;
};

Written write_tree(const LayoutRef& root) {
  LayoutContext ctx;
  ::flatbuffers::FlatBufferBuilder builder;
  auto offset = write_layout_flatbuffer(*root, ctx, builder);
  EXPECT_TRUE(offset.ok());
  builder.Finish(*offset);
  // Both parts are copied out here, since the builder and its buffer end with this function.
  return {{builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()}, ctx.ids()};
}

// Decodes with the ids passed in, so a test can edit them between writing and reading. The flag
// decides whether an encoding that is not registered is an error at the root or becomes a foreign
// layout.
TarnelResult<LayoutRef> read_tree(const Written& written, const DType& dtype, bool allow_unknown = false) {
  return layout_from_flatbuffer(ByteBuffer::copy_from(std::span<const uint8_t>(written.bytes)), dtype,
                                ReadContext(written.ids), ReadContext({}), array_library_session(), allow_unknown);
}

TEST(LayoutSerde, StructOfTwoFlatsIsByteExact) {
  LayoutRef root = testing::struct_of({{"a", flat(i32(false), 0, 0)}, {"b", flat(i32(false), 0, 1)}});
  Written written = write_tree(root);
  // Children are written before their parent, so the flat encoding takes index 0 and the struct
  // index 1. Both leaves share one entry.
  EXPECT_EQ(written.ids, (std::vector<Id>{Id("tarnel.flat"), Id("tarnel.struct")}));
  // Flat tables: no encoding (index 0), no row count (0 rows), an empty
  // metadata message (omitted) and one segment each; the root: encoding 1 and
  // the children vector.
  const std::vector<uint8_t> expected = {
      0x10, 0x00, 0x00, 0x00,                                                  // root table at 16
      0x0c, 0x00, 0x0c, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,  // root vtable
      0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00,  // root: encoding 1, children
      0x02, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // children: tables at 72, 40
      0xee, 0xff, 0xff, 0xff, 0x04, 0x00, 0x00, 0x00,                          // flat b: vtable at 58, segments
      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,              // [1], padding
      0x0e, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,  // flat vtable
      0x0e, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,                          // flat a: vtable at 58, segments
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};                         // [0]
  EXPECT_EQ(written.bytes, expected);

  auto decoded = read_tree(written, root->dtype());
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  EXPECT_EQ((*decoded)->encoding_id(), Id("tarnel.struct"));
  auto b = (*decoded)->child(1);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ((*b)->segment_ids(), std::vector<SegmentId>{SegmentId(1)});
  // Writing the decoded tree again must give the same bytes, so nothing is lost or reordered by
  // reading.
  EXPECT_EQ(write_tree(*decoded).bytes, expected);
}

TEST(LayoutSerde, EncodingTheContextRefusesFailsBeforeTheParentIsNumbered) {
  LayoutRef root = testing::struct_of({{"a", flat(i32(false), 0, 0)}});
  // Only the root's kind is permitted: the leaf, written first, is refused.
  Registry<LayoutEncodingRef> only_struct;
  only_struct.register_plugin(root->encoding_id(), root->encoding());
  // The context starts without ids and may intern only what the registry holds.
  LayoutContext ctx({}, only_struct);
  ::flatbuffers::FlatBufferBuilder builder;
  auto offset = write_layout_flatbuffer(*root, ctx, builder);
  ASSERT_FALSE(offset.ok());
  EXPECT_EQ(offset.error().to_string(), "Other error: Failed to intern layout encoding ID: tarnel.flat");
  EXPECT_TRUE(ctx.ids().empty());
}

// A node's children show as their count, built in memory or decoded from a file alike.
TEST(LayoutSerde, ChildrenDebugAsTheirCountWhereverTheyCameFrom) {
  LayoutRef root = testing::struct_of({{"a", flat(i32(false), 0, 0)}, {"b", flat(i32(false), 0, 1)}});
  auto decoded = read_tree(write_tree(root), root->dtype());
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  for (const LayoutRef& layout : {root, *decoded}) {
    const std::string text = to_debug_string(*layout);
    EXPECT_TRUE(text.starts_with("StructLayout { row_count: 0, dtype: ")) << text;
    EXPECT_TRUE(text.ends_with(", children: LayoutChildren { nchildren: 2 } }")) << text;
  }
}

TEST(LayoutSerde, EmptyRootTableIsKindZero) {
  ::flatbuffers::FlatBufferBuilder builder;
  // With no field set, the table reads as its defaults: encoding 0, which is the first id in the
  // list, no rows, no children and no metadata.
  fb::layout::LayoutBuilder table(builder);
  builder.Finish(table.Finish());
  Written written{{builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()}, {Id("tarnel.chunked")}};
  auto decoded = read_tree(written, i32(false));
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  EXPECT_EQ((*decoded)->row_count(), 0u);
  EXPECT_EQ((*decoded)->nchildren(), 0u);
  EXPECT_TRUE((*decoded)->metadata().empty());
}

// A chain of `depth` nested chunked nodes of one row... ending in a flat leaf.
LayoutRef chain(size_t depth) {
  // The leaf counts towards the depth: chain(1) is the leaf alone, and chain(3) is two chunked
  // nodes above it.
  LayoutRef node = flat(i32(false), 1);
  for (size_t i = 1; i < depth; ++i) node = testing::chunked(i32(false), {node});
  return node;
}

TEST(LayoutSerde, DepthLimitCountsEveryTable) {
  fb::VerifierOptions options = layout_parse_limits();
  // Set to 3 so that the chains of 3 and 4 tables fall on either side of the limit; the leaf's own
  // table counts.
  options.max_depth = 3;
  for (size_t depth : {3, 4}) {
    Written written = write_tree(chain(depth));
    auto bytes = ByteBuffer::copy_from(std::span<const uint8_t>(written.bytes));
    auto verified = fb::verify_flatbuffer(bytes.as_slice(), fb::layout_table, options);
    EXPECT_EQ(verified.ok(), depth == 3);
    if (!verified.ok()) {
      EXPECT_EQ(verified.error().kind(), ErrorKind::FlatBuffers);
    }
  }
}

TEST(LayoutSerde, UnknownChildFailsOnlyWhenAskedFor) {
  LayoutRef root = testing::struct_of({{"a", flat(i32(false), 2, 0)}, {"b", flat(i32(false), 2, 1)}});
  Written written = write_tree(root);
  // Rename the flat kind to something unregistered.
  written.ids[0] = Id("x.unknown");
  auto decoded = read_tree(written, root->dtype());
  // The root decodes because its own encoding is still known; the renamed leaves are not looked at
  // until they are asked for.
  ASSERT_TRUE(decoded.ok());
  // Asking again gives the same error, so a failed decode is not remembered as a child.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto child = (*decoded)->child(0);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message(), "Unknown layout encoding: x.unknown");
  }
  // The walk returns the root alone and leaves out the children that cannot be decoded.
  EXPECT_EQ(depth_first_layouts(*decoded).size(), 1u);
}

// The text form shows nothing of a tree with a child that cannot be decoded
// but the error, without a line break.
TEST(LayoutSerde, ATreeWithAnUndecodableChildDisplaysAsTheErrorAlone) {
  LayoutRef root = testing::struct_of({{"a", flat(i32(false), 2, 0)}, {"b", flat(i32(false), 2, 1)}});
  Written written = write_tree(root);
  written.ids[0] = Id("x.unknown");
  auto decoded = read_tree(written, root->dtype());
  ASSERT_TRUE(decoded.ok());
  const std::string text = (*decoded)->display_tree().to_string();
  EXPECT_TRUE(text.starts_with("Error building layout tree: ")) << text;
  EXPECT_TRUE(text.ends_with("Unknown layout encoding: x.unknown")) << text;
}

TEST(LayoutSerde, ForeignRootSurvivesAndReserializes) {
  LayoutRef root = testing::struct_of({{"a", flat(i32(false), 2, 0)}, {"b", flat(i32(false), 2, 1)}});
  Written written = write_tree(root);
  // Index 1 is the struct at the root, so this time the failure hits the first node to be decoded.
  written.ids[1] = Id("x.table");
  auto refused = read_tree(written, root->dtype());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Invalid encoding ID: 1");

  auto foreign = read_tree(written, root->dtype(), true);
  ASSERT_TRUE(foreign.ok()) << foreign.error().to_string();
  EXPECT_EQ((*foreign)->encoding_id(), Id("x.table"));
  auto child = (*foreign)->child(1);
  ASSERT_TRUE(child.ok());
  // Every node below a foreign one is foreign, with the root's type.
  EXPECT_NE((*child)->as<ForeignLayout>(), nullptr);
  EXPECT_EQ((*child)->dtype(), root->dtype());
  EXPECT_EQ((*child)->encoding_id(), Id("tarnel.flat"));
  EXPECT_EQ((*child)->segment_ids(), std::vector<SegmentId>{SegmentId(1)});
  EXPECT_EQ((*child)->row_count(), 2u);
  // The foreign nodes keep their encoding ids, metadata, segments and row counts, which is enough
  // to write the same bytes and the same list of ids.
  Written again = write_tree(*foreign);
  EXPECT_EQ(again.bytes, written.bytes);
  EXPECT_EQ(again.ids, written.ids);
}

// The warning sink below captures nothing and reaches the list through this function. The list
// lives as long as the process, so it is cleared before use.
std::vector<std::string>& stat_warnings() {
  static std::vector<std::string> seen;
  return seen;
}

// The legacy statistics node lists the kinds its bit set names; bits without
// a kind are skipped, and only those past a byte's codes are warned about.
TEST(LayoutSerde, LegacyStatisticsNodeReadsItsKindsFromTheBitSet) {
  std::vector<uint8_t> metadata{8, 0, 0, 0};  // zone length
  // Bit n is bit n % 8 of byte n / 8. Bit 3 is 0x08 in byte 0, bit 9 is 0x02 in byte 1, and bit
  // 256 is the lowest bit of byte 32, which is why 33 bytes are needed.
  std::vector<uint8_t> bits(33, 0);
  bits[0] = 0x08;   // Max
  bits[1] = 0x02;   // 9
  bits[32] = 0x01;  // 256
  metadata.insert(metadata.end(), bits.begin(), bits.end());
  ::flatbuffers::FlatBufferBuilder builder;
  std::vector<::flatbuffers::Offset<fb::layout::Layout>> children;
  for (int i = 0; i < 2; ++i) {
    fb::layout::LayoutBuilder child(builder);
    // Encoding 1 is the flat id. These children name no segment, which building a flat layout
    // requires, but only the root is decoded in this test.
    child.add_encoding(1);
    children.push_back(child.Finish());
  }
  // Both vectors have to be finished before the root's table is started, because a flatbuffer
  // cannot build one object inside another.
  const auto children_offset = builder.CreateVector(children);
  const auto metadata_offset = builder.CreateVector(metadata);
  fb::layout::LayoutBuilder root(builder);
  // The root sets no encoding, so it takes index 0, the statistics layout.
  root.add_children(children_offset);
  root.add_metadata(metadata_offset);
  builder.Finish(root.Finish());
  const Written written{{builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()},
                        {Id("tarnel.stats"), Id("tarnel.flat")}};
  stat_warnings().clear();
  const TraceWarnSink previous =
      set_trace_warn_sink([](std::string_view, std::string_view message) { stat_warnings().emplace_back(message); });
  auto decoded = read_tree(written, i32(false));
  // Put back before the first assertion, since a failed ASSERT leaves the test at once and would
  // keep the replacement installed.
  set_trace_warn_sink(previous);
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  const auto* zoned = (*decoded)->as<ZonedLayout>();
  ASSERT_NE(zoned, nullptr);
  // Bits 9 and 256 name no kind: both are left out of the schema and both are reported, in
  // ascending order.
  EXPECT_EQ(to_debug_string(zoned->schema()), "LegacyStats([Max])");
  EXPECT_EQ(stat_warnings(),
            (std::vector<std::string>{"invalid stat encountered: 9", "invalid stat encountered: 256"}));
}

TEST(LayoutSerde, CorruptBuffersAreErrors) {
  LayoutRef root = testing::struct_of({{"a", flat(i32(false), 1, 0)}, {"b", chain(3)}});
  Written written = write_tree(root);
  // A fixed seed, so that a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    Written corrupt = written;
    // One to four bytes are overwritten with random values, and about every fourth round the
    // buffer is cut to a shorter length as well, possibly to nothing.
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) corrupt.bytes[rng() % corrupt.bytes.size()] = static_cast<uint8_t>(rng());
    if (rng() % 4 == 0) corrupt.bytes.resize(rng() % corrupt.bytes.size());
    auto decoded = read_tree(corrupt, root->dtype(), rng() % 2 == 0);
    // A damaged buffer may still decode, so neither result is asserted. The walk then asks for the
    // children, which brings damage below the root into play; the test passes as long as nothing
    // stops the process.
    if (decoded.ok()) (void)depth_first_layouts(*decoded);
  }
}

TEST(LayoutSerde, ConcurrentFirstRequestsShareOneChild) {
  LayoutRef root = testing::struct_of({{"a", flat(i32(false), 2, 0)}, {"b", flat(i32(false), 2, 1)}});
  auto decoded = read_tree(write_tree(root), root->dtype());
  ASSERT_TRUE(decoded.ok());
  LayoutRef seen[4];
  std::vector<std::thread> threads;
  // Each thread writes its own slot, and the joins come before the comparison. Equal pointers mean
  // that all four received the same child and not four decoded copies.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { seen[t] = *(*decoded)->child(1); });
  for (auto& thread : threads) thread.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
}

TEST(LayoutSerde, ChildRowCountsComeFromTheTableWithoutDecoding) {
  LayoutRef root = testing::struct_of({{"a", flat(i32(false), 2, 0)}, {"b", flat(i32(false), 2, 1)}});
  auto decoded = read_tree(write_tree(root), root->dtype());
  ASSERT_TRUE(decoded.ok());
  const LayoutChildrenRef& children = (*decoded)->as<StructLayout>()->children_container();
  EXPECT_EQ(children->child_row_count(1), 2u);
  // An index past the end stops the process with code 101 instead of returning an error, so the
  // check runs as a death test in a child process.
  EXPECT_EXIT(children->child_row_count(2), ::testing::ExitedWithCode(101), "assertion failed: idx < self.len\\(\\)");
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

TEST(FlatLayoutMetadata, Bytes) {
  // An absent tree and an empty one are different inputs here, so the buffer is made only when a
  // tree is given.
  auto with_tree = [](std::optional<std::vector<uint8_t>> tree) {
    std::optional<ByteBuffer> buffer;
    if (tree) buffer = ByteBuffer::copy_from(std::span<const uint8_t>(*tree));
    return FlatLayout::make(1, testing::i32(false), SegmentId(0), ReadContext({}), std::move(buffer))->metadata();
  };
  EXPECT_TRUE(with_tree(std::nullopt).empty());
  // A tree that is present but empty still writes its field, with a length of 0; with three bytes
  // the length is 3 and the bytes follow. An absent tree writes nothing.
  EXPECT_EQ(with_tree(std::vector<uint8_t>{}), (std::vector<uint8_t>{0x0a, 0x00}));
  EXPECT_EQ(with_tree(std::vector<uint8_t>{1, 2, 3}), (std::vector<uint8_t>{0x0a, 0x03, 1, 2, 3}));

  const uint8_t present_empty[] = {0x0a, 0x00};
  auto decoded = FlatLayoutMetadata::decode(present_empty);
  ASSERT_TRUE(decoded.ok());
  // Decoding keeps the same distinction: the field comes back present and empty, not missing.
  ASSERT_TRUE(decoded->array_encoding_tree.has_value());
  EXPECT_TRUE(decoded->array_encoding_tree->empty());
}

TEST(FlatLayout, BuildNeedsExactlyOneSegment) {
  auto encoding = *layout_registry(array_library_session()).find(Id("tarnel.flat"));
  LayoutBuildCtx ctx{array_library_session(), ReadContext({})};
  auto two = encoding->build(testing::i32(false), 1, {}, {SegmentId(1), SegmentId(2)}, OwnedLayoutChildren::make({}), ctx);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message(), "Flat layout must have exactly one segment ID");
  // A child passed along with the single segment is accepted but not kept: the built layout
  // reports no children.
  auto one = encoding->build(testing::i32(false), 1, {}, {SegmentId(1)},
                            OwnedLayoutChildren::make({testing::flat(testing::i32(false), 1)}), ctx);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ((*one)->segment_ids(), std::vector<SegmentId>{SegmentId(1)});
  EXPECT_EQ((*one)->nchildren(), 0u);
}

}  // namespace
}  // namespace tarnel
