// The array-message schema: round trips through the generated builders and
// accessors, the verification limits on trees of nodes, and hand-made
// buffers that no builder writes.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fb_test_support.hpp"
#include "tarnel/flatbuffers/array.hpp"

namespace tarnel::fb {
namespace {

using testing::AlignedBytes;
using testing::ByteImage;
using testing::finish;
using testing::verify_text;
namespace a = array;
using ::flatbuffers::FlatBufferBuilder;
using ::flatbuffers::Offset;

const a::Array* read_root(const AlignedBytes& bytes) {
  auto root = root_as_array(bytes.span());
  EXPECT_TRUE(root.ok()) << root.error();
  return root.ok() ? *root : nullptr;
}

TEST(ArraySchema, MessageRoundTrips) {
  FlatBufferBuilder b;
  std::vector<uint8_t> min = {8, 1}, max = {8, 9}, sum = {8, 10};
  auto full_stats = a::CreateArrayStatsDirect(b, &min, a::StatPrecision::Exact, &max, a::StatPrecision::Inexact,
                                              &sum, false, true, false, 0, 1234, 7);
  auto leaf = a::CreateArrayNode(b, 0, b.CreateVector(std::vector<uint8_t>{}), 0,
                                 b.CreateVector(std::vector<uint16_t>{1}), a::CreateArrayStats(b));
  std::vector<uint8_t> metadata = {0xaa, 0xbb};
  std::vector<Offset<a::ArrayNode>> children = {leaf};
  std::vector<uint16_t> buffers = {0};
  auto root = a::CreateArrayNodeDirect(b, 5, &metadata, &children, &buffers, full_stats);
  std::vector<a::BufferDescriptor> descriptors = {a::BufferDescriptor(0, 3, 0, 16),
                                                  a::BufferDescriptor(5, 0, 0, 3)};
  AlignedBytes copy(finish(b, a::CreateArrayDirect(b, root, &descriptors)));

  const a::Array* array = read_root(copy);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->buffers()->size(), 2u);
  a::BufferDescriptor second = *array->buffers()->Get(1);
  EXPECT_EQ(second.padding(), 5);
  EXPECT_EQ(second.alignment_exponent(), 0);
  EXPECT_EQ(second.reserved(), 0);
  EXPECT_EQ(second.length(), 3u);
  EXPECT_EQ(array->buffers()->Get(0)->alignment_exponent(), 3);

  const a::ArrayNode* node = array->root();
  EXPECT_EQ(node->encoding(), 5);
  EXPECT_EQ(std::vector<uint8_t>(node->metadata()->begin(), node->metadata()->end()), metadata);
  EXPECT_EQ(node->buffers()->Get(0), 0);
  const a::ArrayStats* stats = node->stats();
  EXPECT_EQ(std::vector<uint8_t>(stats->min()->begin(), stats->min()->end()), min);
  EXPECT_EQ(stats->min_precision(), a::StatPrecision::Exact);
  EXPECT_EQ(stats->max_precision(), a::StatPrecision::Inexact);
  EXPECT_EQ(stats->sum()->size(), 2u);
  // Stored false and 0 are known values, distinct from absent ones.
  EXPECT_EQ(stats->is_sorted(), ::flatbuffers::Optional<bool>(false));
  EXPECT_EQ(stats->is_strict_sorted(), ::flatbuffers::Optional<bool>(true));
  EXPECT_EQ(stats->is_constant(), ::flatbuffers::Optional<bool>(false));
  EXPECT_EQ(stats->null_count(), ::flatbuffers::Optional<uint64_t>(0));
  EXPECT_EQ(stats->uncompressed_size_in_bytes(), ::flatbuffers::Optional<uint64_t>(1234));
  EXPECT_EQ(stats->nan_count(), ::flatbuffers::Optional<uint64_t>(7));

  const a::ArrayNode* child = node->children()->Get(0);
  EXPECT_EQ(child->encoding(), 0);
  EXPECT_EQ(child->children(), nullptr);
  EXPECT_EQ(child->metadata()->size(), 0u);
  const a::ArrayStats* empty = child->stats();
  EXPECT_EQ(empty->min(), nullptr);
  EXPECT_EQ(empty->min_precision(), a::StatPrecision::Inexact);
  EXPECT_FALSE(empty->is_sorted().has_value());
  EXPECT_FALSE(empty->null_count().has_value());
}

TEST(ArraySchema, AbsentRootAndBuffersVerify) {
  FlatBufferBuilder b;
  AlignedBytes copy(finish(b, a::CreateArray(b)));
  const a::Array* array = read_root(copy);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->root(), nullptr);
  EXPECT_EQ(array->buffers(), nullptr);
}

// Verification checks shape only: values are for readers to judge.
TEST(ArraySchema, ValuesAreNotChecked) {
  FlatBufferBuilder b;
  auto stats = a::CreateArrayStats(b, 0, static_cast<a::StatPrecision>(2));
  auto node = a::CreateArrayNode(b, 9, 0, 0, b.CreateVector(std::vector<uint16_t>{40, 41}), stats);
  AlignedBytes copy(finish(b, a::CreateArray(b, node)));
  const a::Array* array = read_root(copy);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(static_cast<int>(array->root()->stats()->min_precision()), 2);
  EXPECT_EQ(array->root()->buffers()->Get(1), 41);
}

// Array at 16 (vtable at 4: root +4), ArrayNode at 40 (vtable at 24: stats
// +4), ArrayStats at 72 (vtable at 48: null_count +4). The count sits at 76:
// 4-aligned, not 8-aligned.
TEST(ArraySchema, MisalignedCountFails) {
  ByteImage image(88);
  image.u32(0, 16);
  image.u16(4, 6).u16(6, 8).u16(8, 4);
  image.i32(16, 12).u32(20, 20);
  image.u16(24, 14).u16(26, 8).u16(36, 4);
  image.i32(40, 16).u32(44, 28);
  image.u16(48, 22).u16(50, 12).u16(68, 4);
  image.i32(72, 24);
  EXPECT_EQ(verify_text(image.bytes(), array_table),
            "Type `u64` at position 76 is unaligned.\n"
            "\twhile verifying table field `null_count` at position 76\n"
            "\twhile verifying table field `stats` at position 44\n"
            "\twhile verifying table field `root` at position 20");
  image.u16(68, 8);  // now at 80
  EXPECT_EQ(verify_text(image.bytes(), array_table), "ok");
}

TEST(ArraySchema, ShortBuffersFail) {
  for (size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(verify_text(std::vector<uint8_t>(n, 0), array_table), "Range [0, 4) is out of bounds.") << n;
  }
}

// A chain of nodes, each with a statistics table: the root Array is depth 1,
// node level k is depth k + 1 and its stats depth k + 2.
std::vector<uint8_t> node_chain(int levels) {
  FlatBufferBuilder b;
  Offset<a::ArrayNode> node = a::CreateArrayNode(b, 0, 0, 0, 0, a::CreateArrayStats(b));
  for (int level = 1; level < levels; ++level) {
    std::vector<Offset<a::ArrayNode>> children = {node};
    node = a::CreateArrayNodeDirect(b, 0, nullptr, &children, nullptr, a::CreateArrayStats(b));
  }
  return finish(b, a::CreateArray(b, node));
}

TEST(ArraySchema, DepthLimit) {
  EXPECT_EQ(verify_text(node_chain(62), array_table), "ok");
  std::string text = verify_text(node_chain(63), array_table);
  EXPECT_TRUE(text.starts_with("Nested table depth limit reached.\n\twhile verifying table field `stats`")) << text;
  EXPECT_NE(text.find("\twhile verifying vector element 0 at position"), std::string::npos);
}

// One Array, a root node and n - 1 children sharing a single node table:
// every visit counts, so the message costs 1 + 2n tables.
std::vector<uint8_t> wide_tree(size_t n) {
  FlatBufferBuilder b;
  auto leaf = a::CreateArrayNode(b, 0, 0, 0, 0, a::CreateArrayStats(b));
  std::vector<Offset<a::ArrayNode>> children(n - 1, leaf);
  auto root = a::CreateArrayNodeDirect(b, 0, nullptr, &children, nullptr, a::CreateArrayStats(b));
  return finish(b, a::CreateArray(b, root));
}

TEST(ArraySchema, TableCountLimit) {
  EXPECT_EQ(verify_text(wide_tree(499'999), array_table), "ok");
  std::string text = verify_text(wide_tree(500'000), array_table);
  // The root node's own statistics come last, after all its children.
  EXPECT_TRUE(text.starts_with("Too many tables.\n\twhile verifying table field `stats` at position")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("\n\twhile verifying table field `root` at position"), std::string::npos) << text;
}

// Children sharing one node with 1 MiB of metadata: each visit adds the
// metadata's size again, so about 2048 visits reach 2^31 apparent bytes.
std::vector<uint8_t> heavy_tree(size_t children_count) {
  FlatBufferBuilder b;
  auto leaf = a::CreateArrayNode(b, 0, b.CreateVector(std::vector<uint8_t>(size_t{1} << 20, 0)));
  std::vector<Offset<a::ArrayNode>> children(children_count, leaf);
  auto root = a::CreateArrayNodeDirect(b, 0, nullptr, &children);
  return finish(b, a::CreateArray(b, root));
}

TEST(ArraySchema, ApparentSizeLimit) {
  EXPECT_EQ(verify_text(heavy_tree(2000), array_table), "ok");
  std::string text = verify_text(heavy_tree(2100), array_table);
  EXPECT_TRUE(text.starts_with("Apparent size too large.\n\twhile verifying table field `metadata`")) << text;
}

TEST(ArraySchema, ErrorsAreFlatBuffersErrors) {
  auto result = verify_array_buffer(std::vector<uint8_t>{1, 0});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::FlatBuffers);
  EXPECT_EQ(result.error().to_string(), "Flat buffers error: Range [0, 4) is out of bounds.");
}

}  // namespace
}  // namespace tarnel::fb
