/*
 * Checks the layout tree model on small trees built by hand, without writing or reading array
 * data. Children are held in OwnedLayoutChildren, and the struct and chunked layouts validate them
 * when built, so many cases pair a valid tree with a mismatched one and compare the error. Others
 * cover the order of traversal, a layout of unknown encoding and the encodings that a new session
 * registers.
 */
#include <gtest/gtest.h>

#include <tarnel/array/session/array_library_session.hpp>

#include "tarnel/layout/encoding.hpp"
#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/layouts/struct_/struct_layout.hpp"
#include "tarnel/testing/layouts.hpp"

namespace tarnel {
namespace {

using testing::flat;
using testing::i32;

TEST(LayoutChildType, Names) {
  // A chunk is named by its index alone; the second argument, its row offset, doesn't appear in
  // the name.
  EXPECT_EQ(LayoutChildType::chunk(3, 8192).name(), "[3]");
  EXPECT_EQ(LayoutChildType::field("a").name(), "a");
  EXPECT_EQ(LayoutChildType::auxiliary("zones").name(), "zones");
}

TEST(OwnedLayoutChildren, BoundsAndTypeChecks) {
  auto children = OwnedLayoutChildren::make({flat(i32(true), 1), flat(i32(true), 2), flat(i32(true), 3)});
  auto out_of_bounds = children->child(5, i32(true));
  ASSERT_FALSE(out_of_bounds.ok());
  EXPECT_EQ(out_of_bounds.error().message(), "Child index out of bounds: 5 of 3");
  // The caller states the dtype it expects, and the check includes nullability: the child is i32?
  // and the request is i32.
  auto mismatch = children->child(0, i32(false));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(), "Child dtype mismatch: i32? != i32");
  auto shared = children->to_shared();
  EXPECT_EQ(*shared->child(1, i32(true)), *children->child(1, i32(true)));
  EXPECT_EQ(shared->child_row_count(2), 3u);
}

TEST(Layout, DepthFirstTraversalVisitsChildrenInOrder) {
  // Two chunks of 2 rows make b 4 rows long, the same as its sibling a.
  LayoutRef b = testing::chunked(i32(false), {flat(i32(false), 2, 1), flat(i32(false), 2, 2)});
  LayoutRef root = testing::struct_of({{"a", flat(i32(false), 4, 0)}, {"b", b}});
  std::vector<std::string> kinds;
  for (const LayoutRef& node : depth_first_layouts(root)) kinds.emplace_back(node->encoding_id().as_str());
  // A parent comes before its children, and one child's subtree is finished before the next child:
  // the struct, leaf a, then b followed by its two chunks.
  EXPECT_EQ(kinds, (std::vector<std::string>{"tarnel.struct", "tarnel.flat", "tarnel.chunked", "tarnel.flat",
                                             "tarnel.flat"}));
  EXPECT_TRUE(flat(i32(false), 1)->children()->empty());
  EXPECT_EQ(depth_first_layouts(flat(i32(false), 1)).size(), 1u);
}

TEST(StructLayout, ChildrenOfANullableStruct) {
  DType dtype = DType::struct_(StructFields::from_pairs({{"a", i32(false)}, {"b", i32(false)}}), Nullability::Nullable);
  // A nullable struct stores its validity as an extra first child, a non-nullable boolean, which
  // moves each field up by one: field a is child 1.
  auto children = OwnedLayoutChildren::make(
      {flat(DType::boolean(Nullability::NonNullable), 4), flat(i32(false), 4, 1), flat(i32(false), 4, 2)});
  auto layout = StructLayout::build(dtype, 4, children);
  ASSERT_TRUE(layout.ok()) << layout.error().message();
  EXPECT_EQ((*layout)->nchildren(), 3u);
  EXPECT_EQ((*layout)->child_type(0), LayoutChildType::auxiliary("validity"));
  EXPECT_EQ((*layout)->child_type(1), LayoutChildType::field("a"));
  EXPECT_TRUE((*layout)->child(0).ok());
  // The index is reduced by the validity slot before the field lookup, so child 3 is reported as
  // field 2.
  EXPECT_EQ((*layout)->child(3).error().message(), "Missing field 2");

  // Without nullability there is no validity slot, so the same three children no longer fit two
  // fields.
  auto wrong = StructLayout::build(dtype.as_nonnullable(), 4, children);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "Struct layout has 3 children, but dtype has 2 fields");
  EXPECT_EQ(StructLayout::build(i32(false), 4, children).error().message(), "Expected struct dtype");
  EXPECT_TRUE(StructLayout::build(DType::struct_(StructFields::empty(), Nullability::NonNullable), 0,
                                  OwnedLayoutChildren::make({}))
                  .ok());
}

TEST(ChunkedLayout, OffsetsAndRowCountChecks) {
  auto layout = ChunkedLayout::from_chunks(i32(false), {flat(i32(false), 3), flat(i32(false), 0), flat(i32(false), 5)});
  ASSERT_TRUE(layout.ok());
  // Offsets are a running sum with a leading 0: 0, 0+3=3, 3+0=3, 3+5=8. There is one more offset
  // than chunks, the last is the total row count, and an empty chunk repeats an offset.
  EXPECT_EQ((*layout)->chunk_offsets(), (std::vector<uint64_t>{0, 3, 3, 8}));
  EXPECT_EQ((*layout)->child_type(2), LayoutChildType::chunk(2, 3));
  auto empty = ChunkedLayout::from_chunks(i32(false), {});
  ASSERT_TRUE(empty.ok());
  // Even without chunks the leading 0 is present, so the last offset still gives the row count.
  EXPECT_EQ((*empty)->chunk_offsets(), std::vector<uint64_t>{0});
  // The stated 9 rows disagree with the single chunk's 3, so building fails.
  auto mismatch = ChunkedLayout::try_new(9, i32(false), OwnedLayoutChildren::make({flat(i32(false), 3)}));
  EXPECT_FALSE(mismatch.ok());
}

TEST(ForeignLayout, WalksButDoesNotRead) {
  auto child = ForeignLayout::make(Id("x.other"), i32(false), 1, {}, {}, {});
  auto node = ForeignLayout::make(Id("x.other"), i32(false), 2, {1, 2}, {SegmentId(7)}, {child, child});
  // The name is formed from the index alone. Fetching a child does check the bounds, as the next
  // line shows.
  EXPECT_EQ(node->child_type(2), LayoutChildType::auxiliary("[2]"));
  EXPECT_EQ(node->child(5).error().message(), "Child index out of bounds: 5 of 2");
  // The segment source is null here: the reader is refused because of its encoding, with an error
  // that names it.
  EXPECT_EQ(node->new_reader(ReaderArgs{"", nullptr, array_library_session(), empty_reader_map()}).error().message(), "Cannot read unknown layout encoding 'x.other'");
  EXPECT_EQ(node->encoding_id(), Id("x.other"));
}

TEST(LayoutSession, RegistersTheBuiltInKinds) {
  LayoutSession session;
  // The loop checks that these ids are present and that each entry reports its own id; further
  // registered kinds would not fail it.
  for (const char* id : {"tarnel.chunked", "tarnel.flat", "tarnel.struct", "tarnel.zoned", "tarnel.stats", "tarnel.dict"}) {
    auto found = session.registry.find(Id(id));
    ASSERT_TRUE(found.has_value()) << id;
    EXPECT_EQ(found->id(), Id(id));
  }
}

}  // namespace
}  // namespace tarnel
