// Bitwise operations: results against the model for every pair of offsets,
// and the shape of each path (in place, new, realigned).

#include <gtest/gtest.h>

#include "bit_test_util.hpp"

namespace tarnel {
namespace {

using testing::bits_of;
using testing::make_bits;

enum class Op { And, Or, AndNot };

// `b` is indexed up to the size of `a`, so both vectors must have the same length.
std::vector<bool> model(Op op, const std::vector<bool>& a, const std::vector<bool>& b) {
  std::vector<bool> out(a.size());
  for (size_t i = 0; i < a.size(); ++i)
    out[i] = op == Op::And ? a[i] && b[i] : op == Op::Or ? a[i] || b[i] : a[i] && !b[i];
  return out;
}

// Both operands stay lvalues here, which selects the operators that must leave them unchanged.
BitBuffer borrowing(Op op, const BitBuffer& a, const BitBuffer& b) {
  return op == Op::And ? a & b : op == Op::Or ? a | b : bitand_not(a, b);
}

// Taking `a` by value and moving it on selects the consuming operators. Pass a temporary to keep
// its bytes uniquely held; a copy of a named buffer would share them and rule out the in-place
// path.
BitBuffer consuming(Op op, BitBuffer a, const BitBuffer& b) {
  return op == Op::And ? std::move(a) & b : op == Op::Or ? std::move(a) | b : bitand_not(std::move(a), b);
}

// Operands are fresh (uniquely held) buffers whose bits around the range are
// set, so a result that reads or keeps bytes it should not shows.
TEST(BitOps, EveryOffsetPairAndLengthMatchesTheModel) {
  std::mt19937_64 rng(47);
  for (uint64_t len : {0, 1, 7, 8, 9, 63, 64, 65, 100, 130, 700}) {
    const std::vector<bool> a = testing::random_bits(len, 0.5, rng);
    const std::vector<bool> b = testing::random_bits(len, 0.5, rng);
    for (uint64_t oa = 0; oa < 8; ++oa) {
      for (uint64_t ob = 0; ob < 8; ++ob) {
        for (Op op : {Op::And, Op::Or, Op::AndNot}) {
          SCOPED_TRACE(::testing::Message() << "len=" << len << " offsets=" << oa << "," << ob << " op="
                                            << static_cast<int>(op));
          // The extra bytes vary with the offsets so that the operands often differ in byte
          // length: offsets 5 and 4 give the left side two spare bytes and the right side none.
          const BitBuffer left = make_bits(a, oa, true, oa % 3);
          const BitBuffer right = make_bits(b, ob, true, ob % 2);
          ASSERT_EQ(bits_of(borrowing(op, left, right)), model(op, a, b));
          // The left operand is built anew because this form uses it up, while `left` has to
          // survive for the check that follows.
          ASSERT_EQ(bits_of(consuming(op, make_bits(a, oa, true, oa % 3), right)), model(op, a, b));
          ASSERT_EQ(bits_of(left), a) << "borrowing leaves its operands alone";
          ASSERT_EQ(bits_of(right), b);
        }
        // The filler alternates with the offset, ones around odd offsets and zeros around even
        // ones, so complementing is tried against both surroundings.
        const BitBuffer operand = make_bits(a, oa, oa % 2);
        std::vector<bool> flipped(a.size());
        for (size_t i = 0; i < a.size(); ++i) flipped[i] = !a[i];
        ASSERT_EQ(bits_of(~operand), flipped);
        // The temporary is uniquely held, so this takes the consuming complement, whereas the line
        // above borrows a named operand.
        ASSERT_EQ(bits_of(~make_bits(a, oa, oa % 2)), flipped);
      }
    }
  }
}

TEST(BitOps, ConsumingFormWorksInPlaceOnUniqueBytesWithEqualOffsets) {
  BitBuffer left = make_bits(std::vector<bool>(20, true), 5);
  const BitBuffer right = make_bits(std::vector<bool>(20, false), 5);
  // The address is taken before the move, since `left` can't be relied on to hold the bytes
  // afterwards.
  const uint8_t* data = left.buffer().data();
  const BitBuffer out = std::move(left) & right;
  EXPECT_EQ(out.buffer().data(), data);
  // Keeping offset 5 goes with reusing the bytes; a result written to a new buffer by a binary
  // operation starts at offset 0, as the next test shows.
  EXPECT_EQ(out.offset(), 5u);
  EXPECT_EQ(out.true_count(), 0u);
}

TEST(BitOps, SharedBytesOrOtherOffsetsGiveANewBufferAtOffsetZero) {
  BitBuffer left = make_bits(std::vector<bool>(20, true), 5);
  // This second holder is what forbids working in place: writing into the shared bytes would
  // change `keep` too.
  const BitBuffer keep = left;
  const BitBuffer right = make_bits(std::vector<bool>(20, true), 5);
  const BitBuffer shared = std::move(left) & right;
  EXPECT_EQ(shared.offset(), 0u);
  // Twenty bits at offset 0 fit in 3 bytes, while the operands at offset 5 span 25 bits and take
  // 4, so the size also shows that the range was moved.
  EXPECT_EQ(shared.buffer().len(), 3u);
  EXPECT_NE(shared.buffer().data(), keep.buffer().data());
  EXPECT_EQ(bits_of(keep), std::vector<bool>(20, true));

  // Both operands are unique temporaries, so here the differing offsets 5 and 2 are the sole
  // reason for a new buffer.
  const BitBuffer other = make_bits(std::vector<bool>(20, true), 5) | make_bits(std::vector<bool>(20, false), 2);
  EXPECT_EQ(other.offset(), 0u);
  EXPECT_EQ(other.buffer().len(), 3u);
  EXPECT_EQ(other.true_count(), 20u);
}

TEST(BitOps, RealignedResultIsZeroPastTheLength) {
  const BitBuffer a = make_bits(std::vector<bool>(100, true), 0);
  const BitBuffer b = make_bits(std::vector<bool>(100, true), 1);
  const BitBuffer out = a & b;
  ASSERT_EQ(out.buffer().len(), 13u);
  // A hundred bits fill 12 bytes and 4 bits of the 13th. The upper 4 bits must be clear although
  // both operands have set filler there.
  EXPECT_EQ(out.buffer()[12], 0x0F);
  EXPECT_EQ((a | a).buffer().len(), 13u);
}

TEST(BitOps, LeftLongerThanRightCombinesOverTheShorterBytes) {
  BitBufferMut wide = BitBufferMut::new_set(64);
  // The frozen temporary is gone at the end of this statement, which leaves `left` as the only
  // holder, as the in-place path requires.
  BitBuffer left = std::move(wide).freeze().slice(0, 12);  // 8 bytes behind 12 bits
  // Twelve bits at offset 0 take 2 bytes, against the 8 bytes behind `left`.
  const BitBuffer right = make_bits(std::vector<bool>(12, false), 0);
  const uint8_t* data = left.buffer().data();
  const BitBuffer out = std::move(left) & right;
  EXPECT_EQ(out.buffer().data(), data);
  EXPECT_EQ(out.buffer().len(), 8u);
  // The count covers the 12 bits of the range, so the set bytes left behind them don't add to it.
  EXPECT_EQ(out.true_count(), 0u);
  EXPECT_EQ(out.buffer()[7], 0xFF);  // bytes past the right operand stay as they were
}

TEST(BitOps, NotShapes) {
  // Slicing bits 3 to 8 moves the offset to 3 and keeps both bytes of the original buffer.
  BitBuffer slice = BitBuffer::new_unset(16).slice(3, 8);
  ASSERT_EQ(slice.buffer().len(), 2u);
  // Complementing keeps the operand's offset, since there is no second operand to line up with.
  const BitBuffer fresh = ~slice;
  EXPECT_EQ(fresh.offset(), 3u);
  EXPECT_EQ(fresh.len(), 5u);
  EXPECT_EQ(fresh.buffer().len(), 2u);
  EXPECT_EQ(fresh.buffer()[0], 0xFF);  // whole bytes are complemented
  EXPECT_EQ(fresh.true_count(), 5u - slice.true_count());

  const uint8_t* data = slice.buffer().data();
  const BitBuffer in_place = ~std::move(slice);
  EXPECT_EQ(in_place.buffer().data(), data);
  // This also proves that the borrowing form left `slice` clear: had it flipped those bytes,
  // complementing them again would give 0 set bits.
  EXPECT_EQ(in_place.true_count(), 5u);
}

TEST(BitOps, EmptyOperands) {
  EXPECT_EQ((BitBuffer() & BitBuffer()).len(), 0u);
  EXPECT_EQ(bitand_not(BitBuffer::new_unset(0), BitBuffer()).len(), 0u);
  EXPECT_EQ((~BitBuffer()).len(), 0u);
}

TEST(BitOps, IdentitiesOnSharedBytes) {
  std::mt19937_64 rng(53);
  const BitBuffer a = make_bits(testing::random_bits(150, 0.5, rng), 3);
  const BitBuffer same = a;
  // Both operands read the very same bytes, so the result must not depend on their being separate
  // allocations.
  EXPECT_EQ(bitand_not(a, same).true_count(), 0u);
  EXPECT_EQ((a | ~a).true_count(), 150u);
  EXPECT_EQ(a & a, a);
}

TEST(BitOps, UnequalLengthsStop) {
  const BitBuffer a = BitBuffer::new_set(64);
  const BitBuffer b = BitBuffer::new_set(65);
  // The report names the lengths in operand order, which the swapped call at the end confirms. The
  // middle call covers the consuming form with a temporary on the left.
  EXPECT_EXIT(a & b, ::testing::ExitedWithCode(101), "left: 64\n right: 65");
  EXPECT_EXIT(BitBuffer::new_set(64) | b, ::testing::ExitedWithCode(101), "left: 64\n right: 65");
  EXPECT_EXIT(bitand_not(b, a), ::testing::ExitedWithCode(101), "left: 65\n right: 64");
}

}  // namespace
}  // namespace tarnel
