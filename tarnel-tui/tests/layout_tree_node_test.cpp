// The tree command's JSON form of a layout tree: names of chunks and fields,
// own segments only, and the key order.
#include <gtest/gtest.h>

#include "tarnel/testing/layouts.hpp"
#include "tree/layout_tree_node.hpp"

namespace tarnel::tui {
namespace {

using tarnel::testing::chunked;
using tarnel::testing::flat;
using tarnel::testing::i32;
using tarnel::testing::struct_of;

// The arguments after the type are the row count and the segment id, so 3 and 7 come back as
// `row_count` and `segment_ids`.
TEST(LayoutTreeNode, FlatLayoutHasNoChildren) {
  auto node = LayoutTreeNode::from_layout(flat(i32(false), 3, 7));
  ASSERT_TRUE(node.ok()) << node.error().to_string();
  EXPECT_EQ(node->encoding, "tarnel.flat");
  EXPECT_EQ(node->row_count, 3u);
  EXPECT_EQ(node->segment_ids, std::vector<uint32_t>{7});
  EXPECT_TRUE(node->children.empty());
}

// Compares the whole JSON text of a two-level tree: a struct's children take their field names, a
// chunked layout's children their position in brackets.
TEST(LayoutTreeNode, ChildrenNamedByFieldAndChunkIndex) {
  // The first chunk holds segment 2 and the second segment 1, so `[0]` and `[1]` can only come
  // from chunk order, not from segment order. Their 2 + 3 rows match the 5 rows of field `a`.
  LayoutRef b = chunked(i32(false), {flat(i32(false), 2, 2), flat(i32(false), 3, 1)});
  LayoutRef root = struct_of({{"a", flat(i32(false), 5, 0)}, {"b", b}});
  auto node = LayoutTreeNode::from_layout(root);
  ASSERT_TRUE(node.ok()) << node.error().to_string();
  // Measured on a sample flat layout rather than written as a number. One size stands in for all
  // three flat nodes, so it must not depend on row count or segment id.
  const std::string flat_metadata = std::to_string(flat(i32(false), 1, 0)->metadata().size());
  // Layouts without segments of their own list none, whatever lies below them.
  const std::string expected = R"({
  "encoding": "tarnel.struct",
  "dtype": "{a=i32, b=i32}",
  "row_count": 5,
  "metadata_bytes": 0,
  "segment_ids": [],
  "children": [
    {
      "name": "a",
      "encoding": "tarnel.flat",
      "dtype": "i32",
      "row_count": 5,
      "metadata_bytes": M,
      "segment_ids": [
        0
      ],
      "children": []
    },
    {
      "name": "b",
      "encoding": "tarnel.chunked",
      "dtype": "i32",
      "row_count": 5,
      "metadata_bytes": 0,
      "segment_ids": [],
      "children": [
        {
          "name": "[0]",
          "encoding": "tarnel.flat",
          "dtype": "i32",
          "row_count": 2,
          "metadata_bytes": M,
          "segment_ids": [
            2
          ],
          "children": []
        },
        {
          "name": "[1]",
          "encoding": "tarnel.flat",
          "dtype": "i32",
          "row_count": 3,
          "metadata_bytes": M,
          "segment_ids": [
            1
          ],
          "children": []
        }
      ]
    }
  ]
})";
  // `M` marks each place where that size belongs.
  std::string text = expected;
  // `at + 2` steps over the colon and the space, so just the `M` is replaced. Digits take its
  // place, so the pattern is gone from that spot and the loop ends after the three flat nodes.
  for (size_t at; (at = text.find(": M,")) != std::string::npos;) text.replace(at + 2, 1, flat_metadata);
  EXPECT_EQ(node->to_json().dump(2), text);
}

}  // namespace
}  // namespace tarnel::tui
