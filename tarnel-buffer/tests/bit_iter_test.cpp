// The ranges over a bit range: booleans, words, set positions, runs and the
// aligned-word form, against the reference model at every offset.

#include <gtest/gtest.h>

#include <functional>

#include "bit_test_util.hpp"
#include "tarnel/testing/bools.hpp"

namespace tarnel {
namespace {

using testing::bits_of;
using testing::random_bytes;

// The reference model reads the bits one at a time, so the expected positions come out in
// ascending order, and an empty or all-clear input gives an empty vector.
std::vector<uint64_t> naive_indices(const std::vector<bool>& bits) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out.push_back(i);
  return out;
}


// The bits in front of and behind the range are set, so a leak shows.
class BitIterRanges : public ::testing::Test {
 protected:
  // Runs `check` on 520 buffers: 5 densities, 8 bit offsets and 13 lengths that sit on or beside
  // byte and word boundaries. Densities 0.0 and 1.0 give all-clear and all-set ranges, where there
  // is no run at all or a single run over the whole range.
  void for_each_case(const std::function<void(const BitBuffer&, const std::vector<bool>&)>& check) {
    std::mt19937_64 rng(23);
    for (double density : {0.0, 0.05, 0.5, 0.95, 1.0}) {
      for (uint64_t offset = 0; offset < 8; ++offset) {
        for (uint64_t len : {0, 1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 200, 517}) {
          const std::vector<bool> bits = testing::random_bits(len, density, rng);
          // Nine extra bytes are more than one 64-bit word, so even a whole-word read past the end
          // lands on set filler bits inside the allocation.
          const BitBuffer buffer = testing::make_bits(bits, offset, true, 9);
          SCOPED_TRACE(::testing::Message() << "density=" << density << " offset=" << offset << " len=" << len);
          // A failed ASSERT inside `check` returns from the lambda alone, so the remaining cases
          // still run; the trace above tells them apart.
          check(buffer, bits);
        }
      }
    }
  }
};

TEST_F(BitIterRanges, IterYieldsTheBooleans) {
  for_each_case([](const BitBuffer& b, const std::vector<bool>& bits) {
    std::vector<bool> got;
    for (bool v : b.iter()) got.push_back(v);
    EXPECT_EQ(got, bits);
  });
}

TEST_F(BitIterRanges, ChunksArePaddedWordsWithZerosAbove) {
  for_each_case([](const BitBuffer& b, const std::vector<bool>& bits) {
    const BitChunks chunks = b.chunks();
    // The word count rounds up, so 65 bits need (65 + 63) / 64 = 2 words and an empty range needs
    // none.
    ASSERT_EQ(chunks.num_words(), (bits.size() + 63) / 64);
    uint64_t k = 0;
    for (uint64_t word : chunks) {
      for (uint64_t j = 0; j < 64; ++j) {
        const uint64_t i = 64 * k + j;
        // With 65 bits, word 1 carries bit 64 in its lowest position and must be zero in the 63
        // above it. The filler behind the range is ones, so a last word left unmasked fails here.
        ASSERT_EQ((word >> j) & 1, i < bits.size() ? uint64_t{bits[i]} : 0) << "bit " << i;
      }
      ++k;
    }
    EXPECT_EQ(k, chunks.num_words());
    // A length that is a multiple of 64 has no partial word: the expected remainder is zero and no
    // word is asked for.
    EXPECT_EQ(chunks.remainder_bits(), bits.size() % 64 == 0 ? 0 : chunks.word(chunks.whole_words()));
  });
}

TEST_F(BitIterRanges, SetIndicesAndSlices) {
  for_each_case([](const BitBuffer& b, const std::vector<bool>& bits) {
    std::vector<uint64_t> indices;
    for (uint64_t i : b.set_indices()) indices.push_back(i);
    EXPECT_EQ(indices, naive_indices(bits));

    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (auto run : b.set_slices()) runs.push_back(run);
    EXPECT_EQ(runs, test::naive_runs(bits));

    // The view must walk the same positions as the owning buffer, whose result has just been
    // checked against the model.
    std::vector<uint64_t> view_indices;
    for (uint64_t i : b.as_view().set_indices()) view_indices.push_back(i);
    EXPECT_EQ(view_indices, indices);
  });
}

// Reassembles prefix, chunks and suffix and checks the padding counts.
TEST(BitIter, UnalignedChunksCoverTheRangeAtEveryAddress) {
  std::mt19937_64 rng(29);
  // Storage starts on a 64-byte boundary, so `start` alone fixes how far the span's address lies
  // from an 8-byte boundary, and 0 to 7 covers every such distance.
  alignas(64) static uint8_t storage[512];
  const std::vector<uint8_t> random = random_bytes(sizeof(storage), 0.5, rng);
  std::copy(random.begin(), random.end(), storage);
  for (uint64_t start = 0; start < 8; ++start) {
    for (uint64_t offset = 0; offset < 24; ++offset) {
      for (uint64_t len : {0, 1, 7, 50, 57, 64, 65, 100, 121, 128, 129, 130, 200, 1000, 3000}) {
        const std::span<const uint8_t> bytes(storage + start, sizeof(storage) - start);
        // Keeps the range inside the span, which shrinks with `start`: at 7 it has 505 bytes, or
        // 4040 bits.
        if (offset + len > 8 * bytes.size()) continue;
        const UnalignedBitChunks u(bytes, offset, len);
        std::vector<uint64_t> words;
        // Prefix, chunks and suffix must be joined in this order, because the checks below treat
        // the words as one run of bits, lowest first.
        if (u.prefix) words.push_back(*u.prefix);
        for (uint64_t w : u.chunks) words.push_back(w);
        if (u.suffix) words.push_back(*u.suffix);
        SCOPED_TRACE(::testing::Message() << "start=" << start << " offset=" << offset << " len=" << len);
        // The address matters just when there are words to read through it; an empty span may
        // point anywhere.
        if (!u.chunks.empty()) {
          EXPECT_TRUE(test::is_multiple(u.chunks.data(), 8));
        }
        // Padding and range must fill the words exactly: 100 bits in two words with 5 bits of lead
        // padding leave 128 - 5 - 100 = 23 trailing.
        ASSERT_EQ(64 * words.size(), u.lead_padding + len + u.trailing_padding);
        const std::vector<bool> expected = bits_of(bytes, offset, len);
        for (uint64_t i = 0; i < 64 * words.size(); ++i) {
          const bool got = (words[i / 64] >> (i % 64)) & 1;
          // Padding must read as zero although the storage around the range is random. The two
          // bounds tests come first so that `expected` is not indexed outside its length.
          const bool want = i >= u.lead_padding && i < u.lead_padding + len && expected[i - u.lead_padding];
          ASSERT_EQ(got, want) << "bit " << i;
        }
      }
    }
  }
}

TEST(BitIter, RangesRefuseBytesTooShort) {
  const std::vector<uint8_t> bytes(2, 0);
  // The three cases each end at bit 17 of 16: 4 + 13, 0 + 17 and 9 + 8. The last two show that
  // neither the offset nor the length alone decides.
  EXPECT_EXIT(BitChunks(bytes, 4, 13), ::testing::ExitedWithCode(101), "exceeds 2 bytes");
  EXPECT_EXIT(SetIndices(bytes, 0, 17), ::testing::ExitedWithCode(101), "exceeds 2 bytes");
  EXPECT_EXIT(UnalignedBitChunks(bytes, 9, 8), ::testing::ExitedWithCode(101), "exceeds 2 bytes");
}

}  // namespace
}  // namespace tarnel
