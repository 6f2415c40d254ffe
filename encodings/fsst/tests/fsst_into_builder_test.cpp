// Appending FSST arrays to a view builder: the decoded buffer and views go in
// numbered after the builder's own buffers, nulls kept, and a damaged array
// leaves the builder as it was.
#include <gtest/gtest.h>

#include <tarnel/array/builders/varbinview_builder.hpp>

#include "fsst_test_env.hpp"

namespace tarnel::fsst::testing {
namespace {

using test::has;

// Nullable because kRows holds a null, and the test builders are made with this same type.
const DType kUtf8 = DType::utf8(Nullability::Nullable);

// The texts sit on both sides of the inline limit of a view: "twelve bytes" is exactly 12 bytes
// and stays inside the view, "thirteen byte" is 13 and needs a buffer.
const Rows kRows = {std::string("a value longer than twelve"), std::nullopt, std::string("short"),
                    std::string("twelve bytes"), std::string("thirteen byte"), std::string("")};

// Gives a builder with one row and three buffers: the two pushed blocks take indices 0 and 1, and
// the long value opens a block in progress that takes index 2.
std::unique_ptr<VarBinViewBuilder> builder_with_three_buffers() {
  std::unique_ptr<VarBinViewBuilder> builder = VarBinViewBuilder::with_capacity(kUtf8, 8);
  builder->push_block(ByteBuffer::copy_from({1, 2, 3}));
  builder->push_block(ByteBuffer::copy_from({4, 5, 6}));
  builder->append_value(std::string_view("in progress, longer than twelve"));
  return builder;
}

TEST(FsstIntoBuilder, ViewsNameTheBuffersAfterTheBuilders) {
  const ArrayRef fsst = compressed(kRows, kUtf8);
  std::unique_ptr<VarBinViewBuilder> builder = builder_with_three_buffers();
  ASSERT_EQ(builder->next_block_index(), 3u);
  ExecutionCtx ctx(session());
  ASSERT_TRUE(fsst.append_to_builder(*builder, ctx).ok());
  const VarBinViewArray out = builder->finish_varbinview();
  ASSERT_EQ(out.len(), 1 + kRows.size());
  // The decoded bytes are one buffer, the builder's fourth.
  EXPECT_EQ(out.buffers()->size(), 4u);
  // Starts at 1 because row 0 is the builder's own value, whose bytes lie in an earlier buffer.
  for (size_t i = 1; i < out.len(); ++i) {
    const BinaryView& view = out.views()[i];
    if (!view.is_inlined()) {
      EXPECT_EQ(view.buffer_index(), 3u) << i;
    }
  }
  const Rows rows = test::string_rows(out.array(), session());
  EXPECT_EQ(rows[0], std::string("in progress, longer than twelve"));
  EXPECT_EQ(Rows(rows.begin() + 1, rows.end()), kRows);
}

TEST(FsstIntoBuilder, MatchesTheCanonicalForm) {
  const ArrayRef fsst = compressed(kRows, kUtf8);
  std::unique_ptr<VarBinViewBuilder> builder = VarBinViewBuilder::with_capacity(kUtf8, 0);
  ExecutionCtx ctx(session());
  ASSERT_TRUE(fsst.append_to_builder(*builder, ctx).ok());
  // The slice holds rows 2 to 4, so its codes begin in the middle of the column, and it lands
  // behind the six rows of the first append: nine rows in all.
  ASSERT_TRUE(fsst.slice(2, 5)->append_to_builder(*builder, ctx).ok());
  Rows expected = kRows;
  expected.insert(expected.end(), kRows.begin() + 2, kRows.begin() + 5);
  EXPECT_EQ(test::string_rows(builder->finish(), session()), expected);
}

TEST(FsstIntoBuilder, DamagedArrayLeavesTheBuilderUnchanged) {
  // Lengths that the codes cannot fill: the decode fails before the builder is touched.
  const VarBinArray codes = VarBinArray::make(test::prim<int32_t>({0, 2, 4}), ByteBuffer::copy_from({0, 1, 1, 0}),
                                              DType::binary(Nullability::Nullable), Validity::all_valid());
  ExecutionCtx ctx(session());
  // Both rows decode to 3 bytes, "abc" and "cab", 6 together, while the lengths claim 3 + 4 = 7.
  // Construction passes because the last offset, 4, fits the 4 bytes of codes.
  const ArrayRef damaged = tarnel_expect(
      FSSTArray::try_new(kUtf8, Buffer<uint64_t>::copy_from({uint64_t{'a'} | uint64_t{'b'} << 8, uint64_t{'c'}}),
                         ByteBuffer::copy_from({2, 1}), codes, test::prim<int32_t>({3, 4}), ctx),
      "builds");
  std::unique_ptr<VarBinViewBuilder> builder = builder_with_three_buffers();
  const TarnelResult<void> appended = damaged.append_to_builder(*builder, ctx);
  ASSERT_FALSE(appended.ok());
  EXPECT_TRUE(has(appended.error().to_string(), "the lengths total 7")) << appended.error().to_string();
  EXPECT_EQ(builder->len(), 1u);
  EXPECT_EQ(builder->next_block_index(), 3u);
}

}  // namespace
}  // namespace tarnel::fsst::testing
