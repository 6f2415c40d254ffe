/*
 * Builds small layout trees by hand and compares the complete text that display_tree() renders for
 * them, so a change to a connector, label or attribute fails a test.
 */
#include <gtest/gtest.h>

#include "tarnel/layout/display.hpp"
#include "tarnel/layout/encoding.hpp"
#include "tarnel/testing/layouts.hpp"

namespace tarnel {
namespace {

using testing::flat;
using testing::i32;

TEST(DisplayLayoutTree, PlainTreeLines) {
  LayoutRef b = testing::chunked(i32(false), {flat(i32(false), 2, 1), flat(i32(false), 2, 2)});
  LayoutRef root = testing::struct_of({{"a", flat(i32(false), 4, 0)}, {"b", b}});
  EXPECT_EQ(root->display_tree().to_string(),
            "tarnel.struct, dtype: {a=i32, b=i32}, children: 2\n"
            "├── a: tarnel.flat, dtype: i32, segment: 0\n"
            "└── b: tarnel.chunked, dtype: i32, children: 2\n"
            "    ├── [0]: tarnel.flat, dtype: i32, segment: 1\n"
            "    └── [1]: tarnel.flat, dtype: i32, segment: 2\n");
}

TEST(DisplayLayoutTree, LastChildPrefixesAndDeeperLevels) {
  // A sibling follows this chunked child, so the lines of its own children start with a vertical
  // bar; in the test above the chunked child came last and theirs start with spaces.
  LayoutRef inner = testing::chunked(i32(false), {flat(i32(false), 1, 3), flat(i32(false), 1, 4)});
  LayoutRef root = testing::struct_of({{"a", inner}, {"b", flat(i32(false), 2, 5)}});
  EXPECT_EQ(root->display_tree().to_string(),
            "tarnel.struct, dtype: {a=i32, b=i32}, children: 2\n"
            "├── a: tarnel.chunked, dtype: i32, children: 2\n"
            "│   ├── [0]: tarnel.flat, dtype: i32, segment: 3\n"
            "│   └── [1]: tarnel.flat, dtype: i32, segment: 4\n"
            "└── b: tarnel.flat, dtype: i32, segment: 5\n");
}

TEST(DisplayLayoutTree, ForeignNodesDisplay) {
  auto leaf = ForeignLayout::make(Id("x.leaf"), i32(false), 3, {}, {SegmentId(4), SegmentId(5)}, {});
  // The pair {9, 9} and the leaf's segments 4 and 5 do not appear in the expected text, unlike the
  // segment of a flat layout, and a node without children prints no count.
  auto node = ForeignLayout::make(Id("x.node"), i32(false), 3, {9, 9}, {}, {leaf});
  EXPECT_EQ(node->display_tree().to_string(),
            "x.node, dtype: i32, children: 1\n"
            "└── [0]: x.leaf, dtype: i32\n");
}

}  // namespace
}  // namespace tarnel
