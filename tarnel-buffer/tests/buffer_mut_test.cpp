/*
 * Exercises growable buffers from their first allocation until they are frozen into shared,
 * read-only ones. A mutable buffer is created with room, filled through push, push_n,
 * extend_from_slice or extend, and then consumed by freeze; into_mut goes the other way and keeps
 * the block when nothing else holds it. Data pointers taken before and after a step tell reuse
 * from a copy, so the order in which handles are dropped matters in these tests. Misuse is
 * expected to stop with an exact report, while the try_ functions hand the failure back as an
 * error.
 */
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/buffer/buffer_extend.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"

#include <memory>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/testing/stops.hpp"
#include "tarnel/utils/f16.hpp"

namespace tarnel {
namespace {

using test::is_multiple;

TEST(BufferMutAllocation, FreshBuffersStartOnLargeBoundaries) {
  struct Case {
    size_t capacity;  // elements
    uint64_t alignment;
    // Asks for a start on a multiple of 256 even when the alignment is smaller. A stricter
    // alignment wins, which is why the first case begins on a multiple of 512.
    bool large_start;
    // Total bytes requested. With a large start the slack is the greater of 256 and the alignment,
    // so 10 + 512 = 522 and 0 + 256 = 256; otherwise it is the alignment alone, so 100 + 1 = 101
    // and 3 + 8 = 11.
    size_t allocation;
    uint64_t start;
  };
  // Byte elements: the allocation is the capacity plus the start alignment.
  for (Case c : {Case{10, 512, true, 522, 512}, Case{0, 1, true, 256, 256}, Case{100, 1, false, 101, 1},
                 Case{3, 8, false, 11, 8}}) {
    SCOPED_TRACE(testing::Message() << c.capacity << " @" << c.alignment << (c.large_start ? " large" : ""));
    ByteBufferMut b = ByteBufferMut::with_capacity_aligned(c.capacity, Alignment(c.alignment), c.large_start);
    EXPECT_EQ(b.allocation_size(), c.allocation);
    EXPECT_TRUE(is_multiple(b.data(), c.start));
    // The recorded alignment is the requested one, not what the address happens to satisfy: the
    // second case starts on a multiple of 256 and still reports 1.
    EXPECT_EQ(b.alignment(), Alignment(c.alignment));
    // Only a lower bound holds here, because the gap skipped to reach the start depends on where
    // the allocator placed the block, and slack that is not skipped counts as room.
    EXPECT_GE(b.capacity(), c.capacity);
  }
  // Without the large start nothing is skipped beyond the alignment's gap.
  EXPECT_EQ(ByteBufferMut::with_capacity_aligned(100, Alignment(1), false).capacity(), 101u);

  // Without a third argument the large start applies, so even zero elements take 0 * 8 + 256
  // bytes.
  BufferMut<uint64_t> words = BufferMut<uint64_t>::with_capacity_aligned(0, Alignment(8));
  EXPECT_EQ(words.allocation_size(), 256u);
  EXPECT_TRUE(is_multiple(words.data(), 256));
  EXPECT_EQ(words.alignment(), Alignment(8));
}

TEST(BufferMutAllocation, AlignmentBelowTheElementsStops) {
  // The alignment must be at least that of the element type, 4 for uint32_t, or pushed elements
  // could land on misaligned addresses.
  EXPECT_STOPS((void)BufferMut<uint32_t>::with_capacity_aligned(1, Alignment(2)),
               "Other error: Alignment 2 must align to the scalar type's alignment 4");
}

TEST(BufferMutAllocation, GrowthDoublesAndAlignsOnlyToTheBuffer) {
  // 7 elements + 8 bytes of slack: a 64-byte block whose data needs no gap for alignment 8.
  BufferMut<uint64_t> b = BufferMut<uint64_t>::with_capacity_aligned(7, Alignment(8), false);
  // 7 * 8 + 8 = 64 bytes. As no gap is skipped, the slack holds one more element and the capacity
  // becomes 8 instead of 7.
  ASSERT_EQ(b.allocation_size(), 64u);
  ASSERT_EQ(b.capacity(), 8u);
  // Fills the buffer exactly to its capacity, so that the next reserve has to move it.
  for (uint64_t i = 0; i < 8; ++i) b.push(i);
  const uint64_t* old_data = b.data();
  b.reserve(1);
  EXPECT_NE(b.data(), old_data);
  EXPECT_EQ(b.allocation_size(), 128u);  // max(8 + 9 * 8, 2 * 64)
  EXPECT_TRUE(is_multiple(b.data(), 8));
  EXPECT_EQ(b.alignment(), Alignment(8));
  ASSERT_EQ(b.len(), 8u);
  // The elements must have been carried over to the new block, not just the length.
  for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(b[i], i);

  // A large request beats doubling.
  b.reserve(100);
  // The needed size is 8 + (8 + 100) * 8 = 872 bytes, more than twice the present 128, so exactly
  // that is allocated.
  EXPECT_EQ(b.allocation_size(), 8u + 108 * 8);
}

TEST(BufferMutAllocation, ManySmallAppendsKeepEveryValue) {
  BufferMut<uint16_t> b;
  // Starts without any capacity, so this loop passes through many reallocations. The values stay
  // below 65536, hence the cast loses nothing and each element equals its index.
  for (uint32_t i = 0; i < 5000; ++i) b.push(static_cast<uint16_t>(i));
  b.extend_from_slice(std::vector<uint16_t>{1, 2, 3});
  // The value comes first and the count second: four nines land at indices 5003 to 5006, after the
  // three values at 5000 to 5002.
  b.push_n(9, 4);
  ASSERT_EQ(b.len(), 5007u);
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(b[i], static_cast<uint16_t>(i));
  EXPECT_EQ(b[5000], 1u);
  EXPECT_EQ(b[5006], 9u);
  b.truncate(2);
  EXPECT_EQ(b.len(), 2u);
}

TEST(BufferMutZeroed, ComesZeroedAtALargeStartWithoutAnAlignmentTest) {
  // An alignment of 4 is below the 8 of uint64_t, yet it is accepted and recorded here, where
  // with_capacity_aligned would stop. The start on a multiple of 256 still suits the elements.
  BufferMut<uint64_t> z = BufferMut<uint64_t>::zeroed_aligned(3, Alignment(4));
  EXPECT_EQ(z.len(), 3u);
  EXPECT_EQ(z.alignment(), Alignment(4));
  EXPECT_TRUE(is_multiple(z.data(), 256));
  for (uint64_t v : z) EXPECT_EQ(v, 0u);

  Buffer<uint8_t> frozen = Buffer<uint8_t>::zeroed_aligned(1000, Alignment(64));
  EXPECT_EQ(frozen.len(), 1000u);
  for (uint8_t v : frozen) ASSERT_EQ(v, 0);
}

TEST(BufferMutCopy, AlignmentBelowTheElementsStops) {
  Buffer<uint64_t> values = Buffer<uint64_t>::copy_from({1, 2});
  EXPECT_STOPS((void)BufferMut<uint64_t>::copy_from_aligned(values, Alignment(4)),
               "Other error: Given alignment is not aligned to type T");
  // The copy records the requested 32 but begins on a multiple of 256, as fresh allocations do by
  // default.
  BufferMut<uint64_t> copy = BufferMut<uint64_t>::copy_from_aligned(values, Alignment(32));
  EXPECT_EQ(copy.alignment(), Alignment(32));
  EXPECT_TRUE(is_multiple(copy.data(), 256));
  EXPECT_EQ(std::move(copy).freeze(), values);
}

TEST(BufferMutCopy, CloneKeepsCapacityAlignmentAndElements) {
  BufferMut<uint64_t> b = BufferMut<uint64_t>::with_capacity_aligned(40, Alignment(16));
  b.push_n(7, 5);
  BufferMut<uint64_t> c = b.clone();
  EXPECT_NE(c.data(), b.data());
  EXPECT_EQ(c.len(), 5u);
  // A clone reserves at least the room of its source, not just the five elements in use, so
  // appends that fit the source also fit the clone.
  EXPECT_GE(c.capacity(), b.capacity());
  EXPECT_EQ(c.alignment(), Alignment(16));
  // Writing through the clone must leave the source alone, which shows that the two do not share a
  // block.
  c[0] = 1;
  EXPECT_EQ(b[0], 7u);
}

TEST(BufferFull, RepeatsOneValueAtTheElementAlignment) {
  // The count is the second argument, so this is seven repeated zero times. The empty result still
  // carries the alignment of uint32_t.
  Buffer<uint32_t> none = Buffer<uint32_t>::full(7, 0);
  EXPECT_TRUE(none.is_empty());
  EXPECT_EQ(none.alignment(), Alignment(4));
  EXPECT_EQ(Buffer<double>::full(1.5, 3), Buffer<double>::copy_from({1.5, 1.5, 1.5}));
  ByteBuffer copied = ByteBuffer::copy_from({4, 5});
  EXPECT_EQ(copied.alignment(), Alignment(1));
  EXPECT_TRUE(is_multiple(copied.data(), 256));
}

TEST(BufferIntoMut, ReusesMemoryOnlyWhenSinglyHeldAndOurOwn) {
  Buffer<uint32_t> frozen = Buffer<uint32_t>::copy_from({1, 2, 3});
  const uint32_t* data = frozen.data();
  {
    Buffer<uint32_t> clone = frozen;
    // The conversion works on a temporary handle, so frozen keeps its own. With frozen, clone and
    // the temporary holding the block, writing in place would change what the others see, and the
    // elements are copied instead.
    BufferMut<uint32_t> copied = Buffer<uint32_t>(frozen).into_mut();
    EXPECT_NE(copied.data(), data);
    EXPECT_EQ(clone.data(), data);  // the clone is untouched
    // Unlike into_mut, try_into_mut does not fall back to copying: while clone lives it returns
    // nothing, and the caller still has the buffer.
    std::optional<BufferMut<uint32_t>> refused = std::move(frozen).try_into_mut();
    EXPECT_FALSE(refused.has_value());
    // A refused try_into_mut leaves the buffer as it was.
    EXPECT_EQ(frozen.len(), 3u);  // NOLINT(bugprone-use-after-move)
  }
  // The end of the scope above dropped clone, so frozen is now the only holder and its block can
  // be taken over.
  BufferMut<uint32_t> reused = std::move(frozen).into_mut();
  EXPECT_EQ(reused.data(), data);
  EXPECT_EQ(reused.len(), 3u);
  reused.push(4);  // writes within the same block
  EXPECT_EQ(reused.data(), data);
  EXPECT_EQ(std::move(reused).freeze(), Buffer<uint32_t>::copy_from({1, 2, 3, 4}));
}

TEST(BufferIntoMut, ForeignAndEmptyMemoryIsAlwaysCopied) {
  auto memory = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
  // The third member of ArrowBuffer is the owner that keeps the vector alive. The test holds a
  // pointer to it as well, and the block did not come from this buffer's own allocation, so it
  // must be copied.
  ByteBuffer arrow = std::move(ByteBuffer::from_arrow_buffer(ArrowBuffer{memory->data(), 3, memory}, Alignment(1))).value();
  EXPECT_NE(std::move(arrow).into_mut().data(), memory->data());

  std::vector<uint8_t> values{1, 2};
  // Taken before the move, since a moved vector passes on its storage and values.data() would no
  // longer name it.
  const uint8_t* storage = values.data();
  EXPECT_NE(ByteBuffer::from_vec(std::move(values)).into_mut().data(), storage);

  // There is no block to take over, but the requested alignment has to survive the conversion. The
  // push below then makes the first allocation.
  ByteBufferMut from_empty = ByteBuffer::empty_aligned(Alignment(64)).into_mut();
  EXPECT_EQ(from_empty.len(), 0u);
  EXPECT_EQ(from_empty.alignment(), Alignment(64));
  from_empty.push(1);
  EXPECT_EQ(from_empty[0], 1);
}

TEST(BufferIntoMut, SliceOfAnUnsharedBlockIsReused) {
  ByteBuffer whole = ByteBuffer::copy_from({0, 1, 2, 3, 4, 5, 6, 7});
  ByteBuffer tail = whole.slice(4, 8);
  // Drops the other holder. Without this line the block would still be shared with tail, and
  // into_mut would have to copy.
  whole = ByteBuffer();
  const uint8_t* data = tail.data();
  ByteBufferMut m = std::move(tail).into_mut();
  // Reuse also works when the view starts in the middle of the block: the mutable buffer begins at
  // offset 4 and its first element is the 4 stored there.
  EXPECT_EQ(m.data(), data);
  EXPECT_EQ(m.len(), 4u);
  EXPECT_EQ(m[0], 4);
}

TEST(BufferAligned, CopiesOnlyWhenTheStartIsOff) {
  ByteBuffer bytes = ByteBuffer::copy_from({0, 1, 2, 3, 4, 5, 6, 7, 8});
  // The copy starts on a multiple of 256 and therefore already on a multiple of 64, so only the
  // recorded alignment changes and the memory stays shared with bytes.
  ByteBuffer kept = ByteBuffer(bytes).aligned(Alignment(64));
  EXPECT_EQ(kept.data(), bytes.data());
  EXPECT_EQ(kept.alignment(), Alignment(64));

  // Byte 1 of a block on a 256 boundary is no multiple of 8, so these eight bytes have to move.
  // The new block starts on a large boundary again.
  ByteBuffer moved = bytes.slice(1, 9).aligned(Alignment(8));
  EXPECT_NE(moved.data(), bytes.data() + 1);
  EXPECT_TRUE(is_multiple(moved.data(), 256));
  EXPECT_EQ(moved.alignment(), Alignment(8));
  EXPECT_EQ(moved, bytes.slice(1, 9));

  BufferMut<uint32_t> m = BufferMut<uint32_t>::copy_from(std::vector<uint32_t>{1, 2});
  const uint32_t* data = m.data();
  // The mutable form follows the same rule: a start on a multiple of 256 satisfies 128, and
  // nothing moves.
  BufferMut<uint32_t> same = std::move(m).aligned(Alignment(128));
  EXPECT_EQ(same.data(), data);
  EXPECT_EQ(same.alignment(), Alignment(128));
}

// A byte buffer of capacity exactly 100, length 40 and alignment 8: cut from a
// larger one (at alignment 4, as 100 is no multiple of 8), whose tail is released.
ByteBufferMut hundred_bytes() {
  // A split position must be a multiple of the alignment; 100 is one of 4. The default large start
  // matters too, as it lets the later change to alignment 8 keep the block and with it the exact
  // capacity.
  ByteBufferMut b = ByteBufferMut::with_capacity_aligned(200, Alignment(4));
  (void)b.split_off(100);
  b = std::move(b).aligned(Alignment(8));
  std::vector<uint8_t> values(40);
  // Each byte equals its index, so a test can tell from a value which position it came from.
  std::iota(values.begin(), values.end(), uint8_t{0});
  b.extend_from_slice(values);
  return b;
}

TEST(ByteBufferMutSplit, KeepsTheLengthOnTheRightSide) {
  struct Case {
    size_t at, left_len, right_len;
  };
  // The left half keeps min(at, 40) elements and the right half the rest: 32 gives 32 and 8, while
  // 64 lies beyond the length and gives 40 and 0. All positions are multiples of 8, and 96 leaves
  // the right side only 4 bytes of room.
  for (Case c : {Case{64, 40, 0}, Case{32, 32, 8}, Case{0, 0, 40}, Case{40, 40, 0}, Case{96, 40, 0}}) {
    SCOPED_TRACE(c.at);
    ByteBufferMut left = hundred_bytes();
    ASSERT_EQ(left.capacity(), 100u);
    const uint8_t* data = left.data();
    ByteBufferMut right = left.split_off(c.at);
    EXPECT_EQ(left.len(), c.left_len);
    EXPECT_EQ(right.len(), c.right_len);
    // The split divides the capacity exactly at the position, with no gap between the halves, so
    // neither can grow in place into the other.
    EXPECT_EQ(left.capacity(), c.at);
    EXPECT_EQ(right.capacity(), 100 - c.at);
    EXPECT_EQ(right.data(), data + c.at);
    EXPECT_EQ(right.alignment(), Alignment(8));
    if (c.right_len > 0) {
      EXPECT_EQ(right[0], c.at);
    }
    // Both halves keep the one block alive, whichever goes first.
    ByteBuffer frozen_right = std::move(right).freeze();
    // Drops the left half first. The read below would touch released memory if the right half did
    // not hold the block itself.
    left = ByteBufferMut();
    if (c.right_len > 0) {
      EXPECT_EQ(frozen_right[c.right_len - 1], 39);
    }
  }
}

TEST(ByteBufferMutSplit, BadPositionsStop) {
  // 36 is within the capacity but is no multiple of 8, so the right half could not keep the
  // alignment.
  EXPECT_STOPS((void)hundred_bytes().split_off(36), "Other error: Cannot split buffer at 36, resulting alignment is not 8");
  // 101 breaks both rules, since it is no multiple of 8 either; the report shows that the capacity
  // is tested first.
  EXPECT_STOPS((void)hundred_bytes().split_off(101), "Other error: Cannot split buffer of capacity 100 at 101");
}

TEST(ByteBufferMutAlignEmpty, AdvancesAnEmptyStart) {
  ByteBufferMut b = ByteBufferMut::with_capacity_aligned(600, Alignment(1));
  ByteBufferMut tail = b.split_off(1);  // starts one byte after a 256 boundary
  ASSERT_FALSE(is_multiple(tail.data(), 2));
  const size_t capacity = tail.capacity();
  // The start sits at 1 past a multiple of 256, so it advances by 255 bytes and the capacity
  // shrinks by as much. The recorded alignment stays 1.
  tail.align_empty(Alignment(256));
  EXPECT_TRUE(is_multiple(tail.data(), 256));
  EXPECT_EQ(tail.capacity(), capacity - 255);
  EXPECT_EQ(tail.alignment(), Alignment(1));
}

TEST(ByteBufferMutAlignEmpty, StopsWhenNotEmptyOrTooSmall) {
  ByteBufferMut one = ByteBufferMut::with_capacity(4);
  one.push(1);
  // Moving the start would leave the stored byte behind, hence the demand that the buffer be
  // empty.
  EXPECT_STOPS(one.align_empty(Alignment(8)), "Other error: ByteBufferMut must be empty");

  ByteBufferMut b = ByteBufferMut::with_capacity_aligned(600, Alignment(1));
  ByteBufferMut tail = b.split_off(1);
  (void)tail.split_off(5);  // five bytes of room, 255 bytes short of the next boundary
  EXPECT_STOPS(tail.align_empty(Alignment(256)), "Assertion failed error: Not enough capacity to align buffer");
}

TEST(BufferMut, DefaultHoldsNothingUntilTheFirstAppend) {
  BufferMut<uint64_t> b;
  EXPECT_EQ(b.capacity(), 0u);
  // Even without an allocation the pointer is not null, so it can be passed on with a length of
  // zero.
  EXPECT_NE(b.data(), nullptr);
  EXPECT_TRUE(std::move(b).freeze().is_empty());
  BufferMut<uint64_t> c;
  c.push(3);
  EXPECT_EQ(c[0], 3u);
  // Only the alignment of the elements is promised here, as growth does not seek a large boundary.
  EXPECT_TRUE(is_multiple(c.data(), 8));
}

TEST(BufferMut, ReinterpretsAsBytesKeepingTheAlignment) {
  BufferMut<uint64_t> words = BufferMut<uint64_t>::with_capacity_aligned(2, Alignment(16));
  words.push(0x0102030405060708ULL);
  ByteBufferMut bytes = std::move(words).into_byte_buffer();
  EXPECT_EQ(bytes.len(), 8u);
  EXPECT_EQ(bytes.alignment(), Alignment(16));
  // On a little-endian machine the lowest byte of the word, 0x08, comes first in memory.
  EXPECT_EQ(bytes[0], 0x08);
  // As bytes the buffer may take any length, so 9 is valid although it is no whole number of
  // words.
  bytes.push(0xFF);
  EXPECT_EQ(bytes.len(), 9u);
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// Sizes from outside input: beyond the machine or beyond 64 bits is an error, never a stop.
TEST(BufferMutTry, AllocationsSizedByInputFailWithAnError) {
  struct Case {
    const char* name;
    size_t count;
    bool fits;
  };
  // Counts are in eight-byte elements. 3 << 20 of them take 24 MiB, 1 << 40 take 2^43 bytes, and
  // SIZE_MAX / 4 is 2^62 - 1, whose size of 2^65 - 8 bytes does not fit in 64 bits.
  const Case cases[] = {
      {"small", 100, true},
      {"large block", size_t{3} << 20, true},
      {"a terabyte", size_t{1} << 40, false},
      {"bytes overflow 64 bits", SIZE_MAX / 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TarnelResult<BufferMut<uint64_t>> reserved = BufferMut<uint64_t>::try_with_capacity(c.count);
    ASSERT_EQ(reserved.ok(), c.fits);
    TarnelResult<BufferMut<uint64_t>> zeroed = BufferMut<uint64_t>::try_zeroed(c.count);
    ASSERT_EQ(zeroed.ok(), c.fits);
    if (!c.fits) {
      EXPECT_NE(reserved.error().to_string().find("memory allocation of"), std::string::npos);
      // A failed result has no value to look at, so the checks below are for fitting sizes only.
      continue;
    }
    EXPECT_GE(reserved->capacity(), c.count);
    EXPECT_EQ(reserved->len(), 0u);
    // With a length of zero the spare room begins at the start of the buffer, so this tests the
    // start itself.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(reserved->spare_capacity().data()) % 256, 0u);
    ASSERT_EQ(zeroed->len(), c.count);
    EXPECT_EQ((*zeroed)[c.count - 1], 0u);
    // Here the count is in bits, so the sizes that fit as eight-byte elements need far less
    // memory.
    EXPECT_EQ(BitBufferMut::try_with_capacity(c.count).ok(), true);
  }
  // 2^62 bits are 2^59 bytes: the size does not overflow, but no machine can supply it.
  EXPECT_FALSE(BitBufferMut::try_with_capacity(uint64_t{1} << 62).ok());
}

// The fallible fills and the check for callers that allocate later: the same
// sizes fit or fail as the reservations above.
TEST(BufferMutTry, FillsAndChecksSizedByInput) {
  const struct {
    const char* name;
    uint64_t count;
    bool fits;
  } cases[] = {
      {"empty", 0, true},
      {"small", 100, true},
      {"large block", uint64_t{3} << 20, true},
      {"a terabyte of elements", uint64_t{1} << 40, false},
      {"bytes overflow 64 bits", UINT64_MAX / 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_allocation(c.count, sizeof(uint64_t)).ok(), c.fits);
    TarnelResult<BufferMut<uint64_t>> full = BufferMut<uint64_t>::try_full(7, c.count);
    ASSERT_EQ(full.ok(), c.fits);
    // For the last case the product wraps: (2^62 - 1) * 8 becomes 2^64 - 8. That is still far too
    // many bytes, so the request has to fail like the others.
    TarnelResult<BufferMut<uint8_t>> aligned = BufferMut<uint8_t>::try_with_capacity_aligned(c.count * 8, Alignment(8));
    ASSERT_EQ(aligned.ok(), c.fits);
    if (!c.fits) {
      EXPECT_NE(full.error().to_string().find("memory allocation of"), std::string::npos);
      continue;
    }
    ASSERT_EQ(full->len(), c.count);
    // For a count of zero, count - 1 would wrap to the largest index.
    if (c.count > 0) {
      EXPECT_EQ((*full)[c.count - 1], 7u);
    }
    EXPECT_EQ(aligned->alignment(), Alignment(8));
    EXPECT_GE(aligned->capacity(), c.count * 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned->spare_capacity().data()) % 256, 0u);
  }
  // Too small an alignment is also returned as an error by this form, where with_capacity_aligned
  // stops.
  EXPECT_FALSE(BufferMut<uint64_t>::try_with_capacity_aligned(1, Alignment(4)).ok());
  for (const bool value : {false, true}) {
    SCOPED_TRACE(value);
    // 77 bits fill nine bytes and five bits of a tenth. The count of set bits must be 77 and not
    // 80, so the unused three bits may not be counted.
    TarnelResult<BitBufferMut> bits = BitBufferMut::try_full(value, 77);
    ASSERT_TRUE(bits.ok());
    const BitBuffer frozen = std::move(*bits).freeze();
    ASSERT_EQ(frozen.len(), 77u);
    EXPECT_EQ(frozen.true_count(), value ? 77u : 0u);
    EXPECT_FALSE(BitBufferMut::try_full(value, uint64_t{1} << 62).ok());
  }
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// One of two values per bit of a range, and runs of consecutive integers:
// the appended items, and that a buffer with room enough is filled in place.
TEST(BufferMutExtend, BitChoicesAndIntegerRanges) {
  // Bits are numbered from the lowest of each byte, so bits 3 and 5 are set in the first byte and
  // bit 8 is the lowest of the second.
  const std::vector<uint8_t> bits = {0b00101000, 0b00000001};
  struct Case {
    const char* name;
    BitChoice<uint32_t> choice;
    std::vector<uint32_t> expected;
  };
  // Each choice gives the bits, the start, the end (exclusive), the value for a set bit and the
  // value for a clear one. Bits 5 to 9 read 1, 0, 0, 1, 0, which yields 7, 9, 9, 7, 9.
  const Case cases[] = {
      {"bits 3 to 7 of the first byte", {bits, 3, 8, 1, 0}, {1, 0, 1, 0, 0}},
      {"across a byte boundary", {bits, 5, 10, 7, 9}, {7, 9, 9, 7, 9}},
      {"an empty range", {bits, 4, 4, 1, 0}, {}},
  };
  for (const Case& c : cases) {
    BufferMut<uint32_t> out = BufferMut<uint32_t>::with_capacity(8);
    extend(out, c.choice);
    EXPECT_EQ(std::vector<uint32_t>(out.as_slice().begin(), out.as_slice().end()), c.expected) << c.name;
  }

  BufferMut<f16> halves;
  // Bits 3, 4 and 5 are set, clear and set. The results are compared by bit pattern, where 0x3C00
  // is 1.0 in half precision.
  extend(halves, BitChoice<f16>{bits, 3, 6, f16::one(), f16::from_bits(0)});
  ASSERT_EQ(halves.len(), 3u);
  EXPECT_EQ(halves[0].to_bits(), 0x3C00);
  EXPECT_EQ(halves[1].to_bits(), 0x0000);
  EXPECT_EQ(halves[2].to_bits(), 0x3C00);

  BufferMut<uint64_t> positions;
  extend(positions, IntegerRange{5, 9});
  // A start beyond the end counts as empty, so nothing joins the four integers already there.
  extend(positions, IntegerRange{9, 3});
  EXPECT_EQ(std::vector<uint64_t>(positions.as_slice().begin(), positions.as_slice().end()),
            (std::vector<uint64_t>{5, 6, 7, 8}));
}

TEST(BufferMutExtend, ReservesOnceForTheWholeCount) {
  BufferMut<uint32_t> room = BufferMut<uint32_t>::with_capacity(16);
  room.extend_from_slice(std::vector<uint32_t>{1, 2, 3, 4});
  const uint32_t* before = room.data();
  const size_t capacity = room.capacity();
  const std::vector<uint8_t> ones(2, 0xFF);
  // Ten items join the four present, and 14 fit in the 16 reserved, so neither pointer nor
  // capacity may change.
  extend(room, BitChoice<uint32_t>{ones, 0, 10, 1, 0});
  EXPECT_EQ(room.data(), before);
  EXPECT_EQ(room.capacity(), capacity);
  ASSERT_EQ(room.len(), 14u);
  EXPECT_EQ(room[13], 1u);

  BufferMut<uint64_t> small = BufferMut<uint64_t>::with_capacity(2);
  // A hundred integers exceed the room for two, so this takes the growing path; the last item must
  // then be 99.
  extend(small, IntegerRange{0, 100});
  ASSERT_EQ(small.len(), 100u);
  EXPECT_GE(small.capacity(), 100u);
  EXPECT_EQ(small[99], 99u);
}

}  // namespace
}  // namespace tarnel
