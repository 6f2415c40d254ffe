// BitBuffer, BitBufferView and BitBufferMeta: construction, slicing, access,
// equality and the debug form.

#include <gtest/gtest.h>

#include <tarnel/utils/debug.hpp>

#include "bit_test_util.hpp"
#include "tarnel/buffer/bit_meta.hpp"

namespace tarnel {
namespace {

using testing::bits_of;
using testing::byte_buffer;
using testing::make_bits;

TEST(BitBuffer, NewChecksTheBytesHoldTheLength) {
  const BitBuffer b(byte_buffer({0xAB, 0xCD}), 16);
  EXPECT_EQ(b.len(), 16u);
  EXPECT_EQ(b.offset(), 0u);
  // 17 bits would need a third byte.
  EXPECT_STOPS(BitBuffer(byte_buffer({0xAB, 0xCD}), 17),
               "provided ByteBuffer not large enough to back BoolBuffer with len 17");
}

TEST(BitBuffer, DefaultIsEmptyOverNoMemory) {
  const BitBuffer b;
  EXPECT_EQ(b.len(), 0u);
  EXPECT_EQ(b.buffer().len(), 0u);
  EXPECT_EQ(b.true_count(), 0u);
  // With no set bits, even rank 0 has no answer.
  EXPECT_EQ(b.select(0), std::nullopt);
  const SetIndices none = b.set_indices();
  EXPECT_TRUE(none.begin() == none.end());
  EXPECT_EQ(b.slice(0, 0).len(), 0u);
  EXPECT_EQ(bits_of(BitBufferMut::copy_from(b)).size(), 0u);
}

TEST(BitBuffer, ConstructorsRecordByteAlignment) {
  const ByteBuffer aligned = Buffer<uint64_t>::copy_from({1, 2}).into_byte_buffer();
  // The source carries the alignment of uint64_t. The bit buffers made from it record 1, because a
  // slice may drop single bytes from the front, and an alignment of 8 would not survive that.
  ASSERT_EQ(aligned.alignment(), Alignment(8));
  EXPECT_EQ(BitBuffer(aligned, 128).buffer().alignment(), Alignment(1));
  EXPECT_EQ(BitBuffer::new_with_offset(aligned, 100, 9).buffer().alignment(), Alignment(1));
  EXPECT_EQ(BitBuffer::new_set(9).buffer().alignment(), Alignment(1));
}

TEST(BitBuffer, NewWithOffsetNormalisesTheOffset) {
  struct Case {
    uint64_t offset, len, byte_len, normalised;
  };
  // Whole bytes before the offset are dropped. Offset 19 drops two and leaves 3, and 3 + 5 bits
  // fit the one remaining byte. Offset 24 drops all three, which is fine for no bits. Offset 7
  // drops none, and 7 + 17 uses all 24 bits.
  for (const Case& c : {Case{19, 5, 1, 3}, Case{16, 8, 1, 0}, Case{24, 0, 0, 0}, Case{7, 17, 3, 7}}) {
    const BitBuffer b = BitBuffer::new_with_offset(byte_buffer({0x01, 0x02, 0x04}), c.len, c.offset);
    EXPECT_EQ(b.buffer().len(), c.byte_len) << c.offset;
    EXPECT_EQ(b.offset(), c.normalised) << c.offset;
    EXPECT_EQ(b.len(), c.len);
  }
  // 19 + 6 is 25 bits, one more than three bytes hold.
  EXPECT_STOPS(BitBuffer::new_with_offset(byte_buffer({0, 0, 0}), 6, 19),
               "provided ByteBuffer (len=3) not large enough to back BoolBuffer with offset 19 len 6");
  // The sum saturates instead of wrapping around to a small number.
  EXPECT_STOPS(BitBuffer::new_with_offset(byte_buffer({0}), ~uint64_t{0}, 2),
               "provided ByteBuffer (len=1) not large enough to back BoolBuffer with offset 2 len 18446744073709551615");
}

TEST(BitBuffer, FullBuffersAndTheirAllocation) {
  const BitBuffer set = BitBuffer::new_set(3);
  ASSERT_EQ(set.buffer().len(), 1u);
  // The whole byte is filled although only three bits belong to the buffer, so the failing access
  // to bit 3 below would find a one in memory.
  EXPECT_EQ(set.buffer()[0], 0xFF);
  EXPECT_TRUE(set.value(2));
  EXPECT_STOPS(set.value(3), "assertion failed: index < self.len");

  const BitBuffer unset = BitBuffer::new_unset(20);
  EXPECT_EQ(unset.buffer().len(), 3u);
  EXPECT_EQ(unset.true_count(), 0u);
  EXPECT_TRUE(test::is_multiple(unset.buffer().data(), 256));
  EXPECT_TRUE(test::is_multiple(set.buffer().data(), 256));

  EXPECT_EQ(BitBuffer::full(true, 70).true_count(), 70u);
  EXPECT_EQ(BitBuffer::full(false, 70).true_count(), 0u);
  EXPECT_EQ(BitBuffer::empty().len(), 0u);
  const bool values[] = {true, false, true};
  EXPECT_EQ(bits_of(BitBuffer::from_bools(values)), (std::vector<bool>{true, false, true}));
}

TEST(BitBuffer, SliceSharesBytesAndMovesTheOffset) {
  const BitBuffer b = make_bits(std::vector<bool>(30, true), 6);
  // The first bit sits at 6 + 10 = 16, a byte boundary, so the offset becomes 0.
  const BitBuffer far = b.slice(10, 20);
  EXPECT_EQ(far.offset(), 0u);  // bit 16: two bytes dropped
  EXPECT_EQ(far.buffer().data(), b.buffer().data() + 2);
  EXPECT_EQ(far.len(), 10u);
  // 6 + 1 is still inside the first byte, so nothing can be dropped and the offset grows to 7.
  const BitBuffer near = b.slice(1, 5);
  EXPECT_EQ(near.offset(), 7u);
  EXPECT_EQ(near.buffer().data(), b.buffer().data());
  EXPECT_EQ(near.buffer().len(), b.buffer().len());  // the tail is kept

  EXPECT_EQ(b.slice(3, 3).len(), 0u);
  // An empty slice at the very end is allowed; only a start past the length stops.
  EXPECT_EQ(b.slice(30, 30).len(), 0u);
  EXPECT_STOPS(b.slice(5, 2), "assertion failed: start <= end");
  // Both ends are out of range here, and the start is the one reported.
  EXPECT_STOPS(b.slice(31, 32), "assertion failed: start <= self.len");
  EXPECT_STOPS(b.slice(0, 31), "assertion failed: end <= self.len");
}

TEST(BitBuffer, SliceKeepsTheBits) {
  std::mt19937_64 rng(31);
  const std::vector<bool> bits = testing::random_bits(300, 0.5, rng);
  // An offset of 12 lies in the second byte, so a buffer may begin after a byte it does not need.
  for (uint64_t offset : {0, 3, 7, 12}) {
    const BitBuffer b = make_bits(bits, offset);
    for (auto [start, end] : {std::pair<uint64_t, uint64_t>{0, 300}, {1, 9}, {8, 64}, {63, 250}, {299, 300}}) {
      const BitBuffer s = b.slice(start, end);
      EXPECT_EQ(bits_of(s), std::vector<bool>(bits.begin() + start, bits.begin() + end));
      // However far a slice reaches, the whole bytes before it go into the pointer and not into
      // the offset.
      EXPECT_LT(s.offset(), 8u);
    }
  }
}

TEST(BitBuffer, TrimmedKeepsOnlyTheBytesOfTheBits) {
  // Ten bits from offset 5 end at bit 15 and need two bytes; the last argument adds four more for
  // trimming to remove.
  const BitBuffer b = make_bits({true, false, true, true, false, true, true, true, false, true}, 5, true, 4);
  ASSERT_EQ(b.buffer().len(), 6u);
  const BitBuffer t = b.slice(4, 9).trimmed();  // bits 9..14: byte 1 only
  EXPECT_EQ(t.buffer().len(), 1u);
  EXPECT_EQ(t.offset(), 1u);
  EXPECT_EQ(bits_of(t), (std::vector<bool>{false, true, true, true, false}));
  EXPECT_EQ(BitBuffer().trimmed().len(), 0u);
}

TEST(BitBuffer, TrueCountRange) {
  // Set bits are at 0, 1, 3, 6, 7 and 8. The range from 2 to 7 excludes its end and so holds just
  // 3 and 6. The bits around the buffer are ones too and must not add to either count.
  const BitBuffer b = make_bits({true, true, false, true, false, false, true, true, true}, 3, true);
  EXPECT_EQ(b.true_count(), 6u);
  EXPECT_EQ(b.true_count_range(2, 7), 2u);
  EXPECT_EQ(b.true_count_range(9, 9), 0u);
  EXPECT_STOPS(b.true_count_range(4, 2), "start 4 exceeds end 2");
  EXPECT_STOPS(b.true_count_range(0, 10), "end 10 exceeds len 9");
}

TEST(BitBuffer, SelectRanksTheSetBits) {
  // The set bits are at 1, 3 and 4, counted from the buffer's own start and not from its bytes.
  // Ranks begin at 0, so rank 3 has no answer, even though set bits follow in memory.
  const BitBuffer b = make_bits({false, true, false, true, true}, 6, true);
  EXPECT_EQ(b.select(0), 1u);
  EXPECT_EQ(b.select(2), 4u);
  EXPECT_EQ(b.select(3), std::nullopt);
}

TEST(BitBuffer, EqualityComparesOnlyTheBits) {
  const std::vector<bool> bits{true, false, false, true, true, false, true, false, true, true, false};
  EXPECT_EQ(make_bits(bits, 0, true), make_bits(bits, 0, false));  // tails differ
  EXPECT_EQ(make_bits(bits, 3, true), make_bits(bits, 0, false));  // offsets differ
  // Both offsets are nonzero and different, so neither side's bytes can be compared directly with
  // the other's.
  EXPECT_EQ(make_bits(bits, 5, false), make_bits(bits, 2, true));

  std::vector<bool> other = bits;
  // Flips the last of eleven bits, which lies in a partly used byte, where a comparison of whole
  // bytes alone would miss it.
  other.back() = !other.back();
  EXPECT_NE(make_bits(bits, 0), make_bits(other, 0));
  EXPECT_NE(make_bits(bits, 1), make_bits(other, 4));

  const BitBuffer a(byte_buffer({0xFF, 0xFF}), 16);
  EXPECT_NE(a, a.slice(0, 15));  // equal bytes, different lengths
  // A buffer without memory equals one that was built with no bits.
  EXPECT_EQ(BitBuffer(), BitBuffer::new_set(0));

  std::mt19937_64 rng(37);
  const std::vector<bool> long_bits = testing::random_bits(200, 0.5, rng);
  EXPECT_EQ(make_bits(long_bits, 7), make_bits(long_bits, 1, false));
}

TEST(BitBuffer, DebugForm) {
  EXPECT_EQ(to_debug_string(make_bits({true, false, true}, 2)), "BitBuffer { len: 3, buffer: [true, false, true] }");
  EXPECT_EQ(to_debug_string(BitBuffer()), "BitBuffer { len: 0, buffer: [] }");
  const std::string twenty = to_debug_string(BitBuffer::new_set(20));
  // Only the first 16 values are printed, with no mark for the four left out; the length still
  // says 20.
  EXPECT_EQ(twenty, "BitBuffer { len: 20, buffer: [" + [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += i ? ", true" : "true";
    return s;
  }() + "] }");
  std::string limited;
  DebugWriter w(limited);
  // The second argument lowers the limit to two values.
  make_bits({true, false, true}, 0).fmt_debug(w, 2);
  EXPECT_EQ(limited, "BitBuffer { len: 3, buffer: [true, false] }");
}

TEST(BitBuffer, ArrowRoundTripSharesTheBytes) {
  BitBuffer b = make_bits({true, false, true, true}, 11);
  // Taken before the buffer is moved away; both conversions must hand back this same address,
  // which shows that nothing was copied.
  const uint8_t* data = b.buffer().data();
  ArrowBooleanBuffer arrow = std::move(b).into_arrow();
  EXPECT_EQ(arrow.buffer.data, data);
  // Building at offset 11 dropped one byte, which leaves 3.
  EXPECT_EQ(arrow.offset, 3u);
  EXPECT_EQ(arrow.len, 4u);

  TarnelResult<BitBuffer> back = BitBuffer::from_arrow(std::move(arrow));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->buffer().data(), data);
  EXPECT_EQ(bits_of(*back), (std::vector<bool>{true, false, true, true}));
}

// Arrow memory comes from outside: a range its bytes cannot hold is an error.
TEST(BitBuffer, ArrowRangePastItsBytesIsAnError) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(2, 0xFF);
  // The shared pointer goes along as the owner of the memory. Offset 9 plus 8 bits ends at 17, one
  // past the 16 bits available.
  ArrowBooleanBuffer arrow{ArrowBuffer{bytes->data(), bytes->size(), bytes}, 9, 8};
  TarnelResult<BitBuffer> r = BitBuffer::from_arrow(std::move(arrow));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "Other error: provided ByteBuffer (len=2) not large enough to back BoolBuffer with offset 9 len 8");
}

TEST(BitBufferView, NewAdvancesToTheByteOfTheOffset) {
  const std::vector<uint8_t> bytes{0x00, 0b0110'0000};
  // Bit 13 is bit 5 of the second byte, so the view covers bits 5, 6 and 7, which are one, one and
  // zero.
  const BitBufferView v(bytes, 13, 3);
  EXPECT_EQ(v.bytes().data(), bytes.data() + 1);
  EXPECT_EQ(v.offset(), 5u);
  EXPECT_EQ(v.true_count(), 2u);
  EXPECT_TRUE(v.value(0));
  EXPECT_FALSE(v.value(2));
  EXPECT_EQ(v.select(1), 1u);
  EXPECT_STOPS(v.value(3), "assertion failed: index < self.len");
  // 13 + 4 is 17, and the message gives the offset as it was passed, not as reduced.
  EXPECT_STOPS(BitBufferView(bytes, 13, 4),
               "provided slice (len=2) not large enough to back BitBufferView with offset 13 len 4");
}

TEST(BitBufferMeta, OffsetBelowEight) {
  // Here the offset must already be below 8; unlike the buffers, this type stops instead of
  // dropping whole bytes.
  EXPECT_EQ(BitBufferMeta(7, 100).offset, 7u);
  EXPECT_STOPS(BitBufferMeta(8, 1), "BitBufferMeta offset must be < 8, got 8");
}

}  // namespace
}  // namespace tarnel
