/*
 * Exercises the shared, read-only buffer: a typed view with a recorded alignment over bytes that
 * clones and slices hold in common. Values enter by copying, by taking over a vector or by viewing
 * existing bytes, and later views are compared by pointer and owner to show that nothing was
 * copied. Empty buffers have no owner and use a placeholder address that data() does not expose.
 * The remaining tests fix the order of the argument checks and the exact debug output.
 */
#include "tarnel/buffer/buffer.hpp"

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tarnel/utils/f16.hpp>
#include <tarnel/utils/i256.hpp>

#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::is_multiple;

// Gives each element its own index as value, so a slice shows by its contents where it was cut.
Buffer<uint32_t> iota_u32(size_t n) {
  std::vector<uint32_t> values(n);
  std::iota(values.begin(), values.end(), 0u);
  return Buffer<uint32_t>::copy_from(values);
}

TEST(BufferEmpty, HasNoAllocationAndAnAddressAlignedToEverything) {
  Buffer<uint64_t> empty = Buffer<uint64_t>::empty_aligned(Alignment(64));
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.alignment(), Alignment(64));
  EXPECT_EQ(empty.bytes().owner(), nullptr);
  // The last round asks for a multiple of 2^63, which only 0 and 2^63 are among 64-bit addresses.
  // No real block could meet this, so the address serves only as a marker.
  for (uint8_t k = 0; k < 64; ++k) EXPECT_TRUE(Alignment(uint64_t{1} << k).is_aligned(empty.bytes().address()));
  EXPECT_EQ(Buffer<uint64_t>::empty().alignment(), Alignment(8));
  // The default follows the alignment of the element and not its size: i256 takes 32 bytes but
  // needs only 16.
  EXPECT_EQ(Buffer<i256>::empty().alignment(), Alignment(16));
}

TEST(BufferEmpty, PlaceholderAddressIsNeverHandedOut) {
  ByteBuffer empty = ByteBuffer::empty();
  ASSERT_NE(reinterpret_cast<uintptr_t>(empty.data()), SharedBytes::EMPTY_ADDRESS);
  // A zero-length copy from the empty buffer reads from a real address.
  uint8_t sink[1] = {7};
  // memcpy requires valid pointers even for a length of zero, which is why data() must not return
  // the placeholder.
  std::memcpy(sink, empty.data(), empty.len());
  EXPECT_EQ(*empty.data(), 0);  // the static block is readable
  EXPECT_EQ(sink[0], 7);
  // An empty slice of a real buffer also ends up on the empty region.
  ByteBuffer cut = ByteBuffer::copy_from({1, 2, 3}).slice(1, 1);
  // Without an owner the empty slice does not keep the block it was cut from alive.
  EXPECT_EQ(cut.bytes().owner(), nullptr);
  EXPECT_NE(reinterpret_cast<uintptr_t>(cut.as_slice().data()), SharedBytes::EMPTY_ADDRESS);
}

TEST(BufferEmpty, AlignmentBelowTheElementsStops) {
  EXPECT_STOPS((void)Buffer<uint64_t>::empty_aligned(Alignment(4)),
               "Other error: Alignment 4 must align to the scalar type's alignment 8");
}

TEST(BufferSlice, CasesOverFourByteElements) {
  struct Case {
    size_t start, end;
    uint64_t alignment;
    size_t expected_len;
  };
  const Buffer<uint32_t> buffer = iota_u32(10);
  // The first case starts at byte 12, no multiple of 64, and still passes because an empty range
  // skips the test of the start. Elements 2 to 4 begin at byte 8 and so satisfy 8, and 10..10 is a
  // valid empty range at the very end.
  for (Case c : {Case{3, 3, 64, 0}, Case{2, 5, 8, 3}, Case{0, 10, 4, 10}, Case{9, 10, 4, 1}, Case{10, 10, 4, 0}}) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " @" << c.alignment);
    Buffer<uint32_t> s = buffer.slice_with_alignment(c.start, c.end, Alignment(c.alignment));
    EXPECT_EQ(s.len(), c.expected_len);
    EXPECT_EQ(s.alignment(), Alignment(c.alignment));
    for (size_t i = 0; i < s.len(); ++i) EXPECT_EQ(s[i], c.start + i);
  }
}

TEST(BufferSlice, SharesMemory) {
  const Buffer<uint32_t> buffer = iota_u32(10);
  Buffer<uint32_t> s = buffer.slice(2, 6);
  EXPECT_EQ(s.data(), buffer.data() + 2);
  EXPECT_EQ(s.bytes().owner(), buffer.bytes().owner());
  Buffer<uint32_t> nested = s.slice(1, 3);
  // Positions are relative to the slice being cut: 2 + 1 = 3 in the original, so the second
  // element of nested is 4.
  EXPECT_EQ(nested.data(), buffer.data() + 3);
  EXPECT_EQ(nested.as_slice()[1], 4u);
}

TEST(BufferSlice, BadRangesStopInOrder) {
  const Buffer<uint32_t> buffer = iota_u32(10);
  struct Case {
    size_t start, end;
    uint64_t alignment;
    const char* report;
  };
  for (Case c : {
           // The reports print the condition that failed to hold. 12..11 is also out of bounds, as
           // 11 > 10, yet the order of its ends is reported, so that test comes first. 2..2 and
           // 0..2 both ask for alignment 2, but the empty range gets the report for making an
           // empty buffer.
           Case{5, 3, 4, "Other error: range start must not be greater than end: 5 <= 3"},
           Case{3, 11, 4, "Other error: range end out of bounds: 11 > 10"},
           Case{3, 5, 8, "Other error: range start must be aligned to Alignment(8), byte 12"},
           Case{12, 11, 8, "Other error: range start must not be greater than end: 12 <= 11"},
           Case{2, 2, 2, "Other error: Alignment 2 must align to the scalar type's alignment 4"},
           Case{0, 2, 2, "Other error: Slice alignment must at least align to type T"},
       }) {
    EXPECT_STOPS((void)buffer.slice_with_alignment(c.start, c.end, Alignment(c.alignment)), c.report);
    // The same tests as errors, for ranges that come from input.
    TarnelResult<Buffer<uint32_t>> r = buffer.try_slice_with_alignment(c.start, c.end, Alignment(c.alignment));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.report);
  }
}

TEST(BufferSlice, ElementAlignmentOfWideTypes) {
  Buffer<__int128> i128 = Buffer<__int128>::zeroed(4);
  // A wide integer needs 16-byte alignment, so 8 is refused even though element 0 starts on a
  // suitable address.
  EXPECT_STOPS((void)i128.slice_with_alignment(0, 1, Alignment(8)),
               "Other error: Slice alignment must at least align to type T");
  // 32-byte elements need only 16-byte alignment.
  Buffer<i256> wide = Buffer<i256>::zeroed(4);
  // Element 1 starts at byte 32, a multiple of 16, so the slice is accepted.
  EXPECT_EQ(wide.slice_with_alignment(1, 3, Alignment(16)).len(), 2u);
  EXPECT_EQ(Buffer<f16>::zeroed(2).alignment(), Alignment(2));
}

TEST(BufferFromBytes, ChecksAlignmentAddressAndLengthInThatOrder) {
  const ByteBuffer bytes = ByteBuffer::copy_from(std::vector<uint8_t>(16, 1));
  ASSERT_TRUE(is_multiple(bytes.data(), 256));
  // The start is fine here and only the length is wrong: 6 bytes are one and a half elements.
  EXPECT_STOPS((void)Buffer<uint32_t>::from_bytes(bytes.bytes().slice(0, 6)),
               "Other error: Bytes length 6 must be a multiple of the scalar type's size 4");
  // These are 6 bytes as well, but starting at offset 2. The report names the alignment, so the
  // address is tested before the length.
  EXPECT_STOPS((void)Buffer<uint32_t>::from_bytes(bytes.bytes().slice(2, 8)),
               "Other error: Bytes alignment must align to the requested alignment 4");
  // The requested alignment is judged against the element type before the bytes are looked at, so
  // neither the start nor the length of 6 is reported.
  EXPECT_STOPS((void)Buffer<uint32_t>::from_bytes_aligned(bytes.bytes().slice(2, 8), Alignment(2)),
               "Other error: Alignment 2 must be compatible with the scalar type's alignment 4");
  TarnelResult<Buffer<uint32_t>> r = Buffer<uint32_t>::try_from_bytes_aligned(bytes.bytes().slice(0, 6), Alignment(4));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Other);

  Buffer<uint32_t> words = Buffer<uint32_t>::from_bytes_aligned(bytes.bytes().slice(0, 16), Alignment(16));
  EXPECT_EQ(words.len(), 4u);
  EXPECT_EQ(words.alignment(), Alignment(16));
  // All four bytes are 1, so the value is the same in either byte order.
  EXPECT_EQ(words[0], 0x01010101u);
  EXPECT_EQ(words.data(), reinterpret_cast<const uint32_t*>(bytes.data()));
}

TEST(BufferFromBytes, ByteBufferViewKeepsTheStricterAlignment) {
  ByteBuffer bytes = ByteBuffer::zeroed_aligned(16, Alignment(64));
  Buffer<uint64_t> words = Buffer<uint64_t>::from_byte_buffer(bytes);
  EXPECT_EQ(words.len(), 2u);
  // The view takes the stricter of the two alignments: 64 from the bytes beats the 8 of uint64_t,
  // while in the last case below 8 replaces the 1 of a plain byte buffer.
  EXPECT_EQ(words.alignment(), Alignment(64));
  EXPECT_EQ(Buffer<uint64_t>::from_byte_buffer(ByteBuffer::zeroed(8)).alignment(), Alignment(8));

  // Two elements become 16 bytes again, with the alignment and the memory unchanged.
  ByteBuffer back = std::move(words).into_byte_buffer();
  EXPECT_EQ(back.len(), 16u);
  EXPECT_EQ(back.alignment(), Alignment(64));
  EXPECT_EQ(back.data(), bytes.data());
}

TEST(BufferFromVec, TakesTheStorageWithoutCopying) {
  std::vector<uint64_t> values{1, 2, 3};
  // Noted before the move, as the pointer is the only evidence that the storage was taken over and
  // not copied.
  const uint64_t* storage = values.data();
  Buffer<uint64_t> buffer = Buffer<uint64_t>::from_vec(std::move(values));
  EXPECT_EQ(buffer.data(), storage);
  EXPECT_EQ(buffer.alignment(), Alignment(8));
  EXPECT_EQ(buffer, Buffer<uint64_t>::copy_from({1, 2, 3}));
  EXPECT_TRUE(Buffer<uint64_t>::from_vec({}).is_empty());
}

TEST(Buffer, CloneSharesAndEqualityComparesElements) {
  Buffer<int32_t> a = Buffer<int32_t>::copy_from({1, -2, 3});
  Buffer<int32_t> b = a;
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(a, Buffer<int32_t>::copy_from({1, -2, 3}));
  // A shorter buffer with the same leading elements is unequal, so the length takes part in the
  // comparison.
  EXPECT_NE(a, Buffer<int32_t>::copy_from({1, -2}));
  EXPECT_NE(a, Buffer<int32_t>::copy_from({1, -2, 4}));
}

TEST(Buffer, ClonesAndSlicesOnManyThreadsShareOneRegion) {
  const Buffer<uint32_t> buffer = iota_u32(1024);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The buffer is captured by reference and must outlive the threads, which the joins below see
    // to. The counter is captured by value because the loop goes on changing it.
    threads.emplace_back([&buffer, t] {
      for (size_t i = 0; i < 2000; ++i) {
        // The start is at most 999 and the end at most 1023, so each range stays within the 1024
        // elements.
        Buffer<uint32_t> s = buffer.slice_unaligned(i % 1000, i % 1000 + 24);
        Buffer<uint32_t> c = s;
        ASSERT_EQ(c[0], (i % 1000)) << t;
      }
    });
  }
  // Must come before the ownership test: a running thread could still hold a slice, and the owner
  // would not be unique.
  for (std::thread& t : threads) t.join();
  // Every clone and slice is gone again.
  EXPECT_TRUE(buffer.bytes().owner()->is_unique());
}

TEST(BufferDebug, ListsAtMostSixteenElements) {
  EXPECT_EQ(to_debug_string(ByteBuffer::copy_from({1, 2, 3})),
            "Buffer<u8> { length: 3, alignment: Alignment(1), as_slice: [1, 2, 3] }");
  EXPECT_EQ(to_debug_string(ByteBuffer::empty()), "Buffer<u8> { length: 0, alignment: Alignment(1), as_slice: [] }");
  // Sixteen is the longest list printed in full; the seventeenth element is replaced by an
  // ellipsis while the length still says 17.
  std::vector<int32_t> sixteen(16, 0), seventeen(17, 0);
  std::iota(sixteen.begin(), sixteen.end(), 0);
  std::iota(seventeen.begin(), seventeen.end(), 0);
  EXPECT_EQ(to_debug_string(Buffer<int32_t>::copy_from(sixteen)),
            "Buffer<i32> { length: 16, alignment: Alignment(4), as_slice: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, "
            "13, 14, 15] }");
  EXPECT_EQ(to_debug_string(Buffer<int32_t>::copy_from(seventeen)),
            "Buffer<i32> { length: 17, alignment: Alignment(4), as_slice: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, "
            "13, 14, 15, ...] }");
}

TEST(BufferDebug, NamesTheElementType) {
  EXPECT_EQ(to_debug_string(Buffer<double>::copy_from({0.5})),
            "Buffer<f64> { length: 1, alignment: Alignment(8), as_slice: [0.5] }");
  EXPECT_EQ(to_debug_string(Buffer<i256>::empty()), "Buffer<i256> { length: 0, alignment: Alignment(16), as_slice: [] }");
}

// The contents print with default options whatever the enclosing form's
// flags: decimal, on one line; the record's own lines still follow them.
TEST(BufferDebug, ContentsIgnoreTheHexAndAlternateFlags) {
  const ByteBuffer eight = ByteBuffer::copy_from(std::vector<uint8_t>(8, 255));
  // Thirty-two is chosen because its length reads differently in hexadecimal: the record prints
  // 20, while the contents stay decimal. A length of 8 looks the same in both bases.
  const ByteBuffer thirty_two = ByteBuffer::copy_from(std::vector<uint8_t>(32, 255));
  EXPECT_EQ(fmt::format("{:x}", debug(eight)),
            "Buffer<u8> { length: 8, alignment: Alignment(1), as_slice: [255, 255, 255, 255, 255, 255, 255, 255] }");
  EXPECT_EQ(fmt::format("{:x}", debug(thirty_two)),
            "Buffer<u8> { length: 20, alignment: Alignment(1), as_slice: [255, 255, 255, 255, 255, 255, 255, 255, 255, "
            "255, 255, 255, 255, 255, 255, 255, ...] }");
  EXPECT_EQ(fmt::format("{:#x}", debug(eight)),
            "Buffer<u8> {\n"
            "    length: 8,\n"
            "    alignment: Alignment(\n"
            "        1,\n"
            "    ),\n"
            "    as_slice: [255, 255, 255, 255, 255, 255, 255, 255],\n"
            "}");
}

// Elements wider than bytes follow the caller: a short list spreads over
// lines in the alternate form and prints in hexadecimal when asked; the cut
// form of a long one stays on one line.
TEST(BufferDebug, WiderElementsFollowTheCallersMode) {
  const Buffer<int32_t> two = Buffer<int32_t>::copy_from({1, 255});
  std::vector<int32_t> seventeen(17, 255);
  EXPECT_EQ(to_debug_string_pretty(two),
            "Buffer<i32> {\n"
            "    length: 2,\n"
            "    alignment: Alignment(\n"
            "        4,\n"
            "    ),\n"
            "    as_slice: [\n"
            "        1,\n"
            "        255,\n"
            "    ],\n"
            "}");
  // The elements follow the flag here, so 255 prints as ff; in a byte buffer it would remain 255.
  EXPECT_EQ(fmt::format("{:x}", debug(two)), "Buffer<i32> { length: 2, alignment: Alignment(4), as_slice: [1, ff] }");
  // Seventeen elements exceed the limit, so the record spreads over lines but the shortened list
  // does not.
  EXPECT_EQ(fmt::format("{:#}", debug(Buffer<int32_t>::copy_from(seventeen))),
            "Buffer<i32> {\n"
            "    length: 17,\n"
            "    alignment: Alignment(\n"
            "        4,\n"
            "    ),\n"
            "    as_slice: [255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, ...],\n"
            "}");
}

TEST(BufferDebug, PrettyRecordKeepsTheTruncatedListOnOneLine) {
  std::vector<uint8_t> values(17, 9);
  EXPECT_EQ(to_debug_string_pretty(ByteBuffer::copy_from(values)),
            "Buffer<u8> {\n"
            "    length: 17,\n"
            "    alignment: Alignment(\n"
            "        1,\n"
            "    ),\n"
            "    as_slice: [9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, ...],\n"
            "}");
}

}  // namespace
}  // namespace tarnel
