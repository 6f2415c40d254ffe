// Buffer filters of fixed-width values against a naive reference, for every
// value type, mask density and bit offset, and the cases the routes single out.

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "arrays/filter/filter_test_util.hpp"
#include "tarnel/array/arrays/filter/filter_fixed_width.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::bits_at;
using test::mask_at;
using test::same_elements;

template <class T>
std::vector<T> selected(const std::vector<T>& values, const std::vector<bool>& mask) {
  std::vector<T> out;
  for (size_t i = 0; i < values.size(); ++i)
    if (mask[i]) out.push_back(values[i]);
  return out;
}

template <class T>
bool aligned_for(const Buffer<T>& buffer) {
  return buffer.alignment() == Alignment::of<T>() && test::is_multiple(buffer.data(), alignof(T));
}

TEST(ByteSelectionTable, Rows) {
  const auto& table = fixed_width::byte_selection_table();
  using Row = std::array<uint8_t, 9>;
  EXPECT_EQ(table[0x00], (Row{0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(table[0x01], (Row{0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(table[0x02], (Row{1, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(table[0x03], (Row{0, 1, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(table[0xA5], (Row{0, 2, 5, 7, 0, 0, 0, 0, 4}));
  EXPECT_EQ(table[0xFF], (Row{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// A mask over `len` rows straight from bytes, bits beyond the rows included.
Mask mask_from_bytes(std::initializer_list<uint8_t> bytes, uint64_t len, uint64_t offset = 0) {
  return Mask::from_buffer(BitBuffer::new_with_offset(ByteBuffer::copy_from(bytes), len, offset));
}

TEST(ByteCompressFilter, MaskBytes) {
  const std::vector<uint8_t> eight = {10, 11, 12, 13, 14, 15, 16, 17};
  const Mask a5 = mask_from_bytes({0xA5}, 8);
  EXPECT_TRUE(same_elements(byte_compress_filter<uint8_t>(eight, *a5.values()), {10, 12, 15, 17}));

  // One whole byte and a trailing byte of which only the low five bits are
  // rows: its set bits 5 to 7 select nothing.
  std::vector<uint8_t> thirteen(13);
  for (uint8_t i = 0; i < 13; ++i) thirteen[i] = i;
  const Mask trailing = mask_from_bytes({0xA5, 0xE3}, 13);
  EXPECT_TRUE(same_elements(byte_compress_filter<uint8_t>(thirteen, *trailing.values()), {0, 2, 5, 7, 8, 9}));

  // Bit offset 5 over two rows: bits 5 and 6 of byte 0 only.
  const Mask two = mask_from_bytes({0b0100'0000}, 2, 5);
  EXPECT_TRUE(same_elements(byte_compress_filter<uint8_t>(std::vector<uint8_t>{1, 2}, *two.values()), {2}));

  // Bit offset 3 over 20 rows gives what the same selection at offset 0 gives.
  std::mt19937_64 rng(5);
  std::vector<bool> rows = test::random_bools(rng, 20, 0.5);
  rows[0] = true;
  rows[1] = false;
  std::vector<int32_t> values(20);
  for (int32_t i = 0; i < 20; ++i) values[i] = -i * 1000;
  const Buffer<int32_t> at3 = byte_compress_filter<int32_t>(values, *mask_at(rows, 3).values());
  EXPECT_TRUE(same_elements(at3, selected(values, rows)));
  EXPECT_TRUE(same_elements(byte_compress_filter<int32_t>(values, *mask_at(rows, 0).values()), selected(values, rows)));
}

TEST(ByteCompressFilter, WidthsSelectAlike) {
  const Mask mask = mask_from_bytes({0x5A, 0x0F, 0x81}, 21);
  std::vector<uint8_t> u8s(21);
  std::vector<int16_t> i16s(21);
  std::vector<uint32_t> u32s(21);
  for (int i = 0; i < 21; ++i) {
    u8s[i] = static_cast<uint8_t>(i);
    i16s[i] = static_cast<int16_t>(-i - 30000);
    u32s[i] = static_cast<uint32_t>(i) << 24;
  }
  std::vector<bool> rows(21);
  for (int i = 0; i < 21; ++i) rows[i] = mask.values()->bit_buffer().value(i);
  EXPECT_TRUE(same_elements(byte_compress_filter<uint8_t>(u8s, *mask.values()), selected(u8s, rows)));
  EXPECT_TRUE(same_elements(byte_compress_filter<int16_t>(i16s, *mask.values()), selected(i16s, rows)));
  EXPECT_TRUE(same_elements(byte_compress_filter<uint32_t>(u32s, *mask.values()), selected(u32s, rows)));
}

// Every route for one value type over random masks: densities from sparse to
// nearly full, lengths around the byte and word boundaries, every bit offset.
template <class T>
void check_routes(std::mt19937_64& rng) {
  SCOPED_TRACE(test::value_type_name<T>());
  for (double density : {0.01, 0.3, 0.49, 0.5, 0.79, 0.8, 0.97}) {
    for (size_t len : {2, 7, 8, 9, 63, 64, 65, 130, 1000}) {
      const std::vector<bool> rows = test::random_bools(rng, len, density);
      const std::vector<T> values = test::random_values<T>(rng, len);
      const uint64_t offset = rng() % 8;
      const Mask mask = mask_at(rows, offset);
      if (mask.kind() != Mask::Kind::Values) continue;
      SCOPED_TRACE(testing::Message() << "density " << density << " len " << len << " offset " << offset);
      const std::vector<T> want = selected(values, rows);
      const MaskValues& m = *mask.values();

      const Buffer<T> sliced = filter_slice<T>(values, m);
      EXPECT_TRUE(same_elements(sliced, want));
      EXPECT_TRUE(aligned_for(sliced));

      const Buffer<T> shared = Buffer<T>::copy_from(values);
      const Buffer<T> copied = filter_buffer(shared, m);
      EXPECT_TRUE(same_elements(copied, want));
      EXPECT_TRUE(same_elements(shared, values)) << "a shared buffer is left as it was";

      Buffer<T> unique = Buffer<T>::copy_from(values);
      const void* memory = unique.data();
      const Buffer<T> compacted = filter_buffer(std::move(unique), m);
      EXPECT_TRUE(same_elements(compacted, want));
      EXPECT_EQ(static_cast<const void*>(compacted.data()), memory) << "compacted in place";

      if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) {
        EXPECT_TRUE(same_elements(byte_compress_filter<T>(values, m), want));
      }
      EXPECT_TRUE(same_elements(filter_primitive_values(Buffer<T>::copy_from(values), m), want));

      // With the position list computed (another column asked first), the
      // gather reads it instead of the bits.
      (void)m.indices();
      EXPECT_TRUE(same_elements(filter_slice<T>(values, m), want));
    }
  }
}

TEST(FilterFixedWidth, EveryRouteMatchesTheReference) {
  std::mt19937_64 rng(17);
#define TN_CHECK_ROUTES(T) check_routes<T>(rng);
  TN_TEST_FIXED_WIDTH_TYPES(TN_CHECK_ROUTES)
#undef TN_CHECK_ROUTES
}

TEST(FilterFixedWidth, WideElementsKeepSixteenByteAlignment) {
  std::mt19937_64 rng(3);
  const std::vector<i256> values = test::random_values<i256>(rng, 40);
  const Mask mask = mask_at(test::random_bools(rng, 40, 0.5));
  ASSERT_EQ(mask.kind(), Mask::Kind::Values);
  const Buffer<i256> out = filter_buffer(Buffer<i256>::copy_from(values), *mask.values());
  EXPECT_EQ(out.alignment(), Alignment(16));
  EXPECT_TRUE(test::is_multiple(filter_slice<i256>(values, *mask.values()).data(), 16));
}

TEST(FilterFixedWidthDeathTest, MaskLengthMustMatch) {
  const Mask mask = mask_from_bytes({0x05}, 4);
  const std::vector<uint16_t> five(5, 7);
  EXPECT_STOPS(
      (void)filter_slice<uint16_t>(five, *mask.values()),
      "assertion `left == right` failed: Selection mask length must equal the buffer length\n  left: 4\n right: 5");
  EXPECT_STOPS(
      (void)filter_buffer(Buffer<uint16_t>::copy_from(five), *mask.values()),
      "assertion `left == right` failed: Mask length must equal the slice length\n  left: 5\n right: 4");
  EXPECT_STOPS(
      (void)byte_compress_filter<uint16_t>(five, *mask.values()),
      "assertion `left == right` failed: Selection mask length must equal the buffer length\n  left: 4\n right: 5");
}

}  // namespace
}  // namespace tarnel
