// BitBufferMut: construction, appends (including over set bits past the
// length), changes in place, freezing and thawing.

#include <gtest/gtest.h>

#include <list>

#include "bit_test_util.hpp"

namespace tarnel {
namespace {

using testing::bits_of;
using testing::make_bits;

// Gives the raw storage, including bits past the length, where bits_of gives only the logical
// bits.
std::vector<uint8_t> bytes_of(const BitBufferMut& b) { return {b.as_slice().begin(), b.as_slice().end()}; }

TEST(BitBufferMut, AppendNWritesRunsIntoWholeBytes) {
  BitBufferMut b = BitBufferMut::empty();
  b.append_n(true, 10);
  // Bits fill a byte from its lowest end: ten ones are a full byte and then the two low bits,
  // 0x03.
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{0xFF, 0x03}));
  EXPECT_EQ(b.len(), 10u);
  b.append_n(false, 7);
  // 10 + 7 is 17 bits, one more than two bytes hold, so a third byte appears even though the
  // appended bits are all zero.
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{0xFF, 0x03, 0x00}));
  EXPECT_EQ(b.len(), 17u);
  b.append_n(true, 0);
  EXPECT_EQ(b.as_slice().size(), 3u);
}

TEST(BitBufferMut, AppendNInsideOneByte) {
  BitBufferMut b = BitBufferMut::new_unset(3);
  b.append_n(true, 2);
  // The two ones land at bits 3 and 4, after the three existing zeros.
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{0b11000}));
  BitBufferMut c = BitBufferMut::new_set(3);
  c.append_n(false, 2);
  // Compared bit by bit, since this test is not about what the byte holds past bit 4.
  EXPECT_EQ(bits_of(c), (std::vector<bool>{true, true, true, false, false}));
}

// Constructors may leave set bits past the length; no append may inherit them.
TEST(BitBufferMut, AppendsNeverInheritBitsPastTheLength) {
  const std::vector<bool> ten(10, true);
  using Make = BitBufferMut (*)();
  // Four ways to get three set bits at offset 0. The last one also has a whole spare byte of ones
  // behind them, so an append that reuses existing bytes has to overwrite those too.
  const Make starts[] = {
      [] { return BitBufferMut::new_set(3); },
      [] { return BitBufferMut::copy_from(BitBuffer::new_set(16).slice(0, 3)); },
      [] { return *BitBuffer::new_set(3).try_into_mut(); },
      [] {
        ByteBufferMut bytes = ByteBufferMut::copy_from(std::vector<uint8_t>{0xFF, 0xFF});
        return BitBufferMut::from_buffer(std::move(bytes), 0, 3);
      },
  };
  for (Make make : starts) {
    BitBufferMut single = make();
    single.append(false);
    EXPECT_EQ(bits_of(single), (std::vector<bool>{true, true, true, false}));

    // 3 + 9 bits cross into the second byte. A count above three would mean that old ones had
    // leaked into the appended zeros.
    BitBufferMut run = make();
    run.append_n(false, 9);
    EXPECT_EQ(run.as_view().true_count(), 3u);

    // Destination and source both byte-aligned: 5 + 8 + 2 bits.
    BitBufferMut aligned = make();
    // Five zeros bring the length from 3 to 8, so the next append starts on a byte boundary.
    aligned.append_n(false, 5);
    aligned.append_buffer(make_bits({false, true, false, false, false, false, false, false, false, false}, 0, true));
    // The three original bits plus the single true in the source. The source's own set bits past
    // its ten must not be counted either.
    EXPECT_EQ(aligned.as_view().true_count(), 4u);
    EXPECT_EQ(aligned.len(), 18u);

    // Here the destination ends at bit 3 while the source starts at bit 0, so the source bits have
    // to be shifted into place.
    BitBufferMut shifted = make();
    shifted.append_buffer(make_bits(std::vector<bool>(10, false), 0, true));
    EXPECT_EQ(shifted.as_view().true_count(), 3u);
  }
}

TEST(BitBufferMut, AppendBufferAlignedCopiesBytesAndMasksTheLast) {
  BitBufferMut b = BitBufferMut::new_set(8);
  const uint8_t* before = b.as_slice().data();
  // Only ten of the sixteen source bits belong to it. The low two bits of 0xFE are 0 and 1, so the
  // last byte becomes 0x02 and its upper ones are dropped.
  b.append_buffer(BitBuffer(testing::byte_buffer({0x5A, 0xFE}), 10));
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{0xFF, 0x5A, 0x02}));
  EXPECT_EQ(b.as_slice().data(), before);  // room for it was allocated up front
}

TEST(BitBufferMut, AppendBufferMisalignedKeepsTheBitsBefore) {
  BitBufferMut b = BitBufferMut::new_unset(3);
  b.set(0);
  b.set(2);
  // With three bits in place, the first source byte splits: five of its bits complete byte 0 and
  // three go into byte 1. Bit 1 has to stay clear, which an overwrite of byte 0 would break.
  b.append_buffer(BitBuffer(testing::byte_buffer({0xFF, 0x03}), 10));
  EXPECT_EQ(bits_of(b), (std::vector<bool>{true, false, true, true, true, true, true, true, true, true, true, true,
                                           true}));
}

TEST(BitBufferMut, EmptyAppendsChangeNothing) {
  BitBufferMut b = BitBufferMut::new_unset(5);
  b.append_buffer(BitBuffer());
  // An empty range that still has an offset of 4 and real bytes behind it, unlike the default
  // buffer above.
  b.append_buffer(BitBuffer::new_set(10).slice(4, 4));
  b.append_n(true, 0);
  EXPECT_EQ(b.len(), 5u);
  EXPECT_EQ(b.as_slice().size(), 1u);
}

// Long random sequences of every append against a vector of booleans, with
// sources at every offset whose bits around the range are set.
TEST(BitBufferMut, RandomAppendsMatchTheModel) {
  std::mt19937_64 rng(41);
  for (int round = 0; round < 40; ++round) {
    // Even rounds start with up to 19 set bits, often ending inside a byte; odd rounds start from
    // nothing. The fixed seed makes a failure repeatable.
    BitBufferMut b = round % 2 ? BitBufferMut::empty() : BitBufferMut::new_set(rng() % 20);
    std::vector<bool> model = bits_of(b);
    for (int step = 0; step < 60; ++step) {
      // Draws 2 and 3 both reach the default case, so about half of the steps append a buffer.
      switch (rng() % 4) {
        case 0: {
          const bool v = rng() % 2;
          b.append(v);
          model.push_back(v);
          break;
        }
        case 1: {
          const bool v = rng() % 2;
          // The run may be 0 bits long, which must leave the buffer as it was, or as long as 149,
          // which spans many bytes.
          const uint64_t n = rng() % 150;
          b.append_n(v, n);
          model.insert(model.end(), n, v);
          break;
        }
        default: {
          const std::vector<bool> bits = testing::random_bits(rng() % 200, 0.5, rng);
          // Offsets go up to 15, so a source may also start beyond its first byte.
          b.append_buffer(make_bits(bits, rng() % 16, rng() % 2));
          model.insert(model.end(), bits.begin(), bits.end());
        }
      }
      ASSERT_EQ(b.len(), model.size());
      ASSERT_EQ(b.as_slice().size(), (model.size() + 7) / 8) << "appends keep exactly the bytes they need";
    }
    ASSERT_EQ(bits_of(b), model);
    // Freezing consumes b, so this comparison has to come last.
    ASSERT_EQ(bits_of(std::move(b).freeze()), model);
  }
}

TEST(BitBufferMut, SetAndUnset) {
  BitBufferMut b = BitBufferMut::new_unset(12);
  b.set(11);
  b.set(3);
  b.unset(3);
  b.set_to(5, true);
  EXPECT_EQ(bits_of(b), (std::vector<bool>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
  // Twelve bits occupy two bytes, so bit 12 exists in memory; the limit is the length and not the
  // storage.
  EXPECT_STOPS(b.set(12), "index 12 exceeds len 12");
  EXPECT_STOPS(b.unset(40), "index 40 exceeds len 12");
  EXPECT_STOPS(b.value(12), "assertion failed: index < self.len");
}

TEST(BitBufferMut, FillRangeChecksItsBounds) {
  BitBufferMut b = BitBufferMut::new_unset(16);
  b.fill_range(3, 13, true);
  // Bits 3 to 12 are set, the end being exclusive: the top five bits of byte 0 (0xF8) and the low
  // five of byte 1 (0x1F).
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{0xF8, 0x1F}));
  EXPECT_STOPS(b.fill_range(5, 4, true), "start 5 exceeds end 4");
  EXPECT_EXIT(b.fill_range(0, 17, true), ::testing::ExitedWithCode(101), "end 17 exceeds the 16 bits");
}

TEST(BitBufferMut, FromBufferChecksOffsetAndLength) {
  EXPECT_STOPS(BitBufferMut::from_buffer(ByteBufferMut::zeroed(2), 0, 17),
               "Buffer len 2 is too short for the given length 17");
  // The length alone would fit; with the offset it runs past the bytes.
  EXPECT_STOPS(BitBufferMut::from_buffer(ByteBufferMut::zeroed(2), 3, 16),
               "Buffer len 2 is too short for the given length 16");
  // 3 + 13 is exactly the 16 bits of two bytes, the longest length that offset allows.
  EXPECT_EQ(BitBufferMut::from_buffer(ByteBufferMut::zeroed(2), 3, 13).len(), 13u);
}

TEST(BitBufferMut, FromIndices) {
  const BitBufferMut b = BitBufferMut::from_indices(10, std::vector<uint32_t>{3, 9});
  EXPECT_EQ(bits_of(b), (std::vector<bool>{0, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(b.as_slice().size(), 2u);
  EXPECT_TRUE(test::is_multiple(b.as_slice().data(), 256));
  EXPECT_STOPS(BitBufferMut::from_indices(10, std::vector<uint64_t>{10}), "index 10 exceeds len 10");
  // A negative index converts to a huge unsigned one, -1 to 2^64 - 1, so the ordinary bounds check
  // catches it.
  EXPECT_STOPS(BitBufferMut::from_indices(10, std::vector<int>{-1}), "index 18446744073709551615 exceeds len 10");
  EXPECT_EQ(BitBufferMut::from_indices(0, std::vector<int>{}).len(), 0u);
}

TEST(BitBufferMut, FromBoolsAndNonzeroBytes) {
  std::mt19937_64 rng(43);
  for (uint64_t n : {0, 1, 63, 64, 65, 130}) {
    const std::vector<bool> bits = testing::random_bits(n, 0.5, rng);
    // std::vector<bool> packs its elements and cannot be viewed as an array of bool, hence the
    // plain copy.
    std::unique_ptr<bool[]> plain(new bool[n + 1]);
    std::vector<uint8_t> bytes(n);
    for (uint64_t i = 0; i < n; ++i) {
      plain[i] = bits[i];
      // True becomes a random byte from 1 to 255, so a conversion that looked only at the lowest
      // bit would fail on values such as 2.
      bytes[i] = bits[i] ? static_cast<uint8_t>(1 + rng() % 255) : 0;
    }
    const BitBufferMut a = BitBufferMut::from_bools({plain.get(), n});
    const BitBufferMut b = BitBufferMut::from_nonzero_bytes(bytes);
    EXPECT_EQ(bits_of(a), bits);
    EXPECT_EQ(bits_of(b), bits);
    EXPECT_EQ(a.as_slice().size(), (n + 7) / 8);
  }
}

TEST(BitBufferMut, FromIterSizedAndUnsized) {
  const std::vector<bool> values{true, false, true, true};
  EXPECT_EQ(bits_of(BitBufferMut::from_iter(values)), values);
  const std::list<int> unsized{0, 3, 0, 7, 7};  // a list has a size, so filter it to lose it
  // The predicate accepts every element. A filter view cannot tell its size without walking the
  // list, which forces from_iter to grow as it goes.
  auto nonzero = unsized | std::views::filter([](int) { return true; });
  EXPECT_EQ(bits_of(BitBufferMut::from_iter(nonzero)), (std::vector<bool>{false, true, false, true, true}));
}

TEST(BitBufferMut, ReserveGrowsOnlyWhenNeeded) {
  // All 32 bits of the four bytes are in use, so there is no spare room; reserving nothing must
  // still not move them.
  BitBufferMut b = BitBufferMut::from_buffer(ByteBufferMut::zeroed(4), 0, 32);
  const uint8_t* before = b.as_slice().data();
  b.reserve(0);
  EXPECT_EQ(b.as_slice().data(), before);
  BitBufferMut c = BitBufferMut::with_capacity(1000);
  const uint8_t* start = c.as_slice().data();
  EXPECT_TRUE(test::is_multiple(start, 256));
  // The buffer is still empty, so its capacity already covers the request and neither this nor the
  // append may move the bytes.
  c.reserve(1000);
  c.append_n(true, 1000);
  EXPECT_EQ(c.as_slice().data(), start);
  EXPECT_GE(c.capacity(), 1000u);
}

TEST(BitBufferMut, FreezeAndThawKeepTheBytes) {
  BitBufferMut b = BitBufferMut::new_unset(21);
  b.set(20);
  const uint8_t* data = b.as_slice().data();
  BitBuffer frozen = std::move(b).freeze();
  EXPECT_EQ(frozen.buffer().data(), data);
  EXPECT_EQ(frozen.buffer().len(), 3u);

  // Works because frozen is the only holder of the bytes. They move into the result without a
  // copy, and frozen is left empty.
  std::optional<BitBufferMut> thawed = frozen.try_into_mut();
  ASSERT_TRUE(thawed.has_value());
  EXPECT_EQ(frozen.len(), 0u);
  EXPECT_EQ(thawed->as_slice().data(), data);
  EXPECT_EQ(thawed->len(), 21u);
  EXPECT_EQ(thawed->offset(), 0u);
  EXPECT_TRUE(thawed->value(20));
}

TEST(BitBufferMut, ThawKeepsTheOffsetAndRefusesSharedBytes) {
  // The unsliced buffer is a temporary that is gone after this statement, so the slice alone holds
  // the bytes and can be thawed.
  BitBuffer sliced = BitBuffer::new_unset(40).slice(3, 30);
  std::optional<BitBufferMut> m = sliced.try_into_mut();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->offset(), 3u);
  EXPECT_EQ(m->len(), 27u);

  BitBuffer shared = BitBuffer::new_set(16);
  // This second holder must stay alive through the check below, since sharing is what causes the
  // refusal.
  const BitBuffer other = shared;
  EXPECT_FALSE(shared.try_into_mut().has_value());
  EXPECT_EQ(shared.len(), 16u);  // unchanged when refused
  EXPECT_FALSE(BitBuffer().try_into_mut().has_value());
}

TEST(BitBufferMut, AllocationRule) {
  const BitBufferMut e = BitBufferMut::empty();
  EXPECT_TRUE(test::is_multiple(e.as_slice().data(), 256));
  EXPECT_EQ(e.as_slice().size(), 0u);
  const BitBufferMut s = BitBufferMut::new_set(17);
  // 17 bits need three bytes, and new_set fills them whole: the seven bits past the length are
  // ones as well.
  EXPECT_EQ(bytes_of(s), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(BitBufferMut::full(false, 17).as_view().true_count(), 0u);
  const BitBufferMut copy = BitBufferMut::copy_from(make_bits({true, false, true}, 5));
  // The copy keeps the bits at their old offset and does not shift them down to bit 0.
  EXPECT_EQ(copy.offset(), 5u);
  EXPECT_EQ(bits_of(copy), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(test::is_multiple(copy.as_slice().data(), 256));
}

}  // namespace
}  // namespace tarnel
