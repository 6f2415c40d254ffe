// Realigning handles, and typed host allocations filled in place then frozen.
#include <gtest/gtest.h>

#include "tarnel/buffer/buffer_handle.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

// A buffer whose start is on a 64-byte boundary but not on a 128-byte one.
ByteBuffer at_64_not_128() {
  ByteBuffer whole = ByteBufferMut::zeroed_aligned(512, Alignment(256)).freeze();
  // The block starts on a multiple of 256, so 64 bytes in, the address leaves remainder 64 when
  // divided by 128.
  return whole.slice_with_alignment(64, 128, Alignment(64));
}

TEST(BufferHandleEnsureAligned, KeepsPlacedBytesAndCopiesMisplacedOnes) {
  struct Case {
    uint64_t requested;
    bool copies;
  };
  // Offset 64 is a multiple of 1, 8 and 64, so those requests keep the bytes in place; 128 does
  // not divide it, which forces a copy.
  const Case cases[] = {{1, false}, {8, false}, {64, false}, {128, true}};
  for (const Case& c : cases) {
    ByteBuffer source = at_64_not_128();
    TarnelResult<BufferHandle> r = BufferHandle(source).ensure_aligned(Alignment(c.requested));
    ASSERT_TRUE(r.ok()) << c.requested;
    const ByteBuffer& out = r.value().expect_host();
    EXPECT_EQ(out.alignment(), Alignment(c.requested));
    // `source` is still alive here, so its memory cannot have been reused and a different address
    // proves a copy.
    EXPECT_EQ(out.data() != source.data(), c.copies) << c.requested;
    EXPECT_TRUE(Alignment(c.requested).is_aligned(out.data()));
    EXPECT_EQ(out, source);
  }
}

TEST(HostAllocation, TypedViewChecksAlignmentAndLength) {
  HostAllocation sixteen = HostAllocation::allocate(16, Alignment(8));
  TarnelResult<std::span<uint64_t>> two = sixteen.as_typed_mut<uint64_t>();
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two.value().size(), 2u);

  // 12 bytes hold one u64 and leave 4 over; the alignment of 8 is enough, so only the length can
  // be refused.
  HostAllocation twelve = HostAllocation::allocate(12, Alignment(8));
  EXPECT_EQ(twelve.as_typed_mut<uint64_t>().error().to_string(),
            "Invalid argument error: Buffer length 12 is not a multiple of 8 for u64");
  // 16 bytes divide evenly into u64 values, which leaves the alignment of 4 as the only ground for
  // refusal.
  HostAllocation loose = HostAllocation::allocate(16, Alignment(4));
  EXPECT_EQ(loose.as_typed_mut<uint64_t>().error().to_string(),
            "Invalid argument error: Buffer is not sufficiently aligned for type u64");
}

TEST(HostAllocation, FreezeKeepsTheFilledBytes) {
  TarnelResult<HostAllocation> r = allocate_typed_host<uint64_t>(3);
  ASSERT_TRUE(r.ok());
  HostAllocation a = std::move(r).value();
  EXPECT_TRUE(Alignment(256).is_aligned(a.as_mut_bytes().data()));
  std::span<uint64_t> values = a.as_typed_mut<uint64_t>().value();
  for (size_t i = 0; i < values.size(); ++i) values[i] = 10 * i + 1;
  // Taken before the move, so the check below can show that freezing hands over the same memory.
  const uint8_t* address = a.as_mut_bytes().data();
  ByteBuffer frozen = std::move(a).freeze();
  EXPECT_EQ(frozen.data(), address);
  // The frozen buffer reports the alignment of u64, not the 256 its address meets.
  EXPECT_EQ(frozen.alignment(), Alignment(8));
  EXPECT_EQ(Buffer<uint64_t>::from_byte_buffer(frozen), Buffer<uint64_t>::copy_from({1, 11, 21}));
}

TEST(HostAllocation, OverflowingLengthIsAnError) {
  // 2^61 values of 8 bytes need 2^64 bytes, one more than a uint64_t can hold.
  constexpr uint64_t limit = uint64_t{1} << 61;
  EXPECT_EQ(allocate_typed_host<uint64_t>(limit).error().to_string(),
            "Other error: Typed host allocation overflow for type u64 and len 2305843009213693952");
  EXPECT_TRUE(allocate_typed_host<uint64_t>(0).ok());
}

}  // namespace
}  // namespace tarnel
