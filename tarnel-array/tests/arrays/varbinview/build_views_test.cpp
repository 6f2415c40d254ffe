// Views over values that lie back to back, described by their lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tarnel/array/arrays/varbinview/varbinview_build_views.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

ByteBufferMut bytes(std::string_view s) {
  return ByteBufferMut::copy_from(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

TEST(BuildViews, OneBufferHoldsEveryByte) {
  const std::vector<uint32_t> lengths{0, 3, 13, 12};
  const std::string data = std::string("abc") + "0123456789abc" + "twelve bytes";
  BuiltViews built = build_views<uint32_t>(0, bytes(data), lengths);
  ASSERT_EQ(built.views.len(), 4u);
  ASSERT_EQ(built.buffers.size(), 1u);
  EXPECT_EQ(built.buffers[0].len(), data.size());
  EXPECT_EQ(built.views.alignment().bytes(), 16u);
  EXPECT_TRUE(built.views[0].is_empty_view());
  EXPECT_TRUE(built.views[1].is_inlined());
  EXPECT_FALSE(built.views[2].is_inlined());
  EXPECT_EQ(built.views[2].buffer_index(), 0u);
  EXPECT_EQ(built.views[2].offset(), 3u);
  EXPECT_EQ(std::memcmp(built.views[2].prefix(), "0123", 4), 0);
  EXPECT_TRUE(built.views[3].is_inlined());
}

// Short values are read as whole words where 12 bytes follow them and byte
// by byte near the end: either way a view holds the value and zeros only.
TEST(BuildViews, ShortValuesHoldTheirBytesAndZerosWhereverTheyLie) {
  std::vector<uint32_t> lengths;
  std::string data;
  for (uint32_t n = 0; n <= 13; ++n) {
    lengths.push_back(n);
    for (uint32_t k = 0; k < n; ++k) data.push_back(static_cast<char>('a' + (n + k) % 26));
  }
  for (uint32_t n = 12; n-- > 0;) {  // the last 12 bytes, in values of falling length
    lengths.push_back(n % 3);
    data.append(n % 3, static_cast<char>(0xFF));
  }
  BuiltViews built = build_views<uint32_t>(0, bytes(data), lengths);
  ASSERT_EQ(built.views.len(), lengths.size());
  size_t offset = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE(i);
    const std::span<const uint8_t> value(reinterpret_cast<const uint8_t*>(data.data()) + offset, lengths[i]);
    EXPECT_EQ(built.views[i], BinaryView::make_view(value, 0, static_cast<uint32_t>(offset)));
    offset += lengths[i];
  }
}

TEST(BuildViews, EmptyInputs) {
  BuiltViews none = build_views<int64_t>(0, ByteBufferMut::empty(), {});
  EXPECT_EQ(none.views.len(), 0u);
  EXPECT_TRUE(none.buffers.empty());
  const std::vector<uint8_t> empties{0, 0, 0};
  BuiltViews empty_values = build_views<uint8_t>(0, ByteBufferMut::empty(), empties);
  EXPECT_EQ(empty_values.views.len(), 3u);
  EXPECT_TRUE(empty_values.buffers.empty());
  for (const BinaryView& v : empty_values.views) EXPECT_TRUE(v.is_empty_view());
}

// Cuts at value boundaries, tested with a small cut size.
TEST(BuildViews, CutsAtValueBoundaries) {
  // Values of 15, 7 and 3 bytes with a limit of 20: the second value would end at 22, so
  // the first 15 bytes become buffer 5 and the rest start buffer 6.
  const std::vector<int32_t> lengths{15, 7, 3};
  BuiltViews built = build_views_with_limit<int32_t>(5, bytes("aaaaaaaaaaaaaaabbbbbbbccc"), lengths, 20);
  ASSERT_EQ(built.buffers.size(), 2u);
  EXPECT_EQ(built.buffers[0].len(), 15u);
  EXPECT_EQ(built.buffers[1].len(), 10u);
  EXPECT_EQ(built.views[0].buffer_index(), 5u);
  EXPECT_EQ(built.views[0].offset(), 0u);
  EXPECT_TRUE(built.views[1].is_inlined());  // the cut happened although the value is inlined
  EXPECT_TRUE(built.views[2].is_inlined());

  BuiltViews at_limit = build_views_with_limit<uint16_t>(0, bytes(std::string(20, 'x') + "y"),
                                                         std::vector<uint16_t>{20, 1}, 20);
  EXPECT_EQ(at_limit.buffers.size(), 2u);
  EXPECT_EQ(at_limit.views[0].offset(), 0u);
}

TEST(BuildViews, InconsistentLengthsStop) {
  const std::vector<int8_t> negative{-1};
  EXPECT_EXIT(build_views<int8_t>(0, bytes("abc"), negative), ::testing::ExitedWithCode(101), "range end index");
  EXPECT_STOPS(build_views_with_limit<int8_t>(0, bytes("abc"), negative, 2), "values cannot exceed max_buffer_len");
  const std::vector<uint32_t> too_long{4};
  EXPECT_EXIT(build_views<uint32_t>(0, bytes("abc"), too_long), ::testing::ExitedWithCode(101), "range end index");
}

}  // namespace
}  // namespace tarnel
