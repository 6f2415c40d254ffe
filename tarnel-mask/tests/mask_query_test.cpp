// Questions asked of masks: positions, runs, rank, first, last, counts before
// positions, slicing, limiting, taking the bits out, and the debug form.
#include <gtest/gtest.h>

#include <thread>

#include "mask_test_util.hpp"

namespace tarnel {
namespace {

using test::bools_of;
using test::mask_of;
using Kind = Mask::Kind;

// The reference for several tests: the list is ascending, so its k-th entry is also the expected
// answer for rank k, and its ends are the expected first and last.
std::vector<uint64_t> positions_of(const std::vector<bool>& bits) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out.push_back(i);
  return out;
}


// Bit patterns that cross words: full words, empty words, a ragged tail, at
// several offsets.
std::vector<std::vector<bool>> sample_patterns() {
  // The seed is fixed, so each call returns the same patterns and tests can pick one by index;
  // entry 1 is the half-dense one.
  std::mt19937_64 rng(7);
  std::vector<std::vector<bool>> out;
  for (double density : {0.02, 0.5, 0.97}) out.push_back(test::random_bools(rng, 300, density));
  std::vector<bool> blocks(200, false);
  // Over 200 rows this gives a word with only bit 3 set, a full word, an empty word (128 to 191)
  // and a tail of 8 bits whose last one is set.
  for (int i = 64; i < 128; ++i) blocks[i] = true;  // one full word
  blocks[3] = blocks[199] = true;
  out.push_back(blocks);
  return out;
}

TEST(MaskValuesLists, IndicesAndSlicesMatchTheBits) {
  for (const auto& pattern : sample_patterns()) {
    // The offsets shift the runs against the words: at offset 3 the full block of rows 64 to 127
    // spans two words of the buffer.
    for (uint64_t offset : {0u, 3u, 7u}) {
      SCOPED_TRACE(offset);
      const Mask mask = mask_of(pattern, offset);
      ASSERT_EQ(mask.kind(), Kind::Values);
      EXPECT_EQ(mask.values()->indices(), positions_of(pattern));
      EXPECT_EQ(mask.values()->slices(), test::naive_runs(pattern));
      // Filled once: the same list comes back.
      EXPECT_EQ(&mask.values()->indices(), &mask.values()->indices());
    }
  }
}

TEST(MaskValuesLists, ConcurrentFirstCallsShareOneList) {
  const Mask mask = mask_of(sample_patterns()[1]);
  // Sized up front, so each thread writes its own element and the vector never reallocates under
  // them. The elements are read only after the joins.
  std::vector<const std::vector<uint64_t>*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &mask.values()->indices(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

// rank, first and last agree with the bits whichever list is filled, and
// none of them fills a list.
TEST(MaskPositions, SameAnswersWhicheverListIsFilled) {
  for (const auto& pattern : sample_patterns()) {
    const std::vector<uint64_t> expected = positions_of(pattern);
    enum Fill { None, Indices, Slices };
    for (Fill fill : {None, Indices, Slices}) {
      SCOPED_TRACE(static_cast<int>(fill));
      // Built anew for each case, because a filled list stays with its record and would leak into
      // the next case.
      const Mask mask = mask_of(pattern, 5);
      if (fill == Indices) (void)mask.values()->indices();
      if (fill == Slices) (void)mask.values()->slices();
      EXPECT_EQ(mask.first(), expected.front());
      EXPECT_EQ(mask.last(), expected.back());
      // Every seventh rank is sampled; the check after the loop adds the last valid rank, which
      // the step may skip.
      for (uint64_t n = 0; n < expected.size(); n += 7) EXPECT_EQ(mask.rank(n), expected[n]);
      EXPECT_EQ(mask.rank(expected.size() - 1), expected.back());
      EXPECT_EQ(mask.values()->has_indices(), fill == Indices);
      EXPECT_EQ(mask.values()->has_slices(), fill == Slices);
    }
  }
}

TEST(MaskPositions, UniformForms) {
  EXPECT_EQ(Mask::new_true(5).rank(4), 4u);
  EXPECT_EQ(Mask::new_true(5).first(), 0u);
  EXPECT_EQ(Mask::new_true(5).last(), 4u);
  // All true does not imply that a row exists: with length 0 there is neither a first nor a last
  // one.
  EXPECT_EQ(Mask::new_true(0).first(), std::nullopt);
  EXPECT_EQ(Mask::new_true(0).last(), std::nullopt);
  EXPECT_EQ(Mask::new_false(5).first(), std::nullopt);
  EXPECT_EQ(Mask::new_false(5).last(), std::nullopt);
}

TEST(MaskTrueCountsBefore, CountsSelectedRowsBeforeEachPosition) {
  const Mask values = mask_of({true, false, true, true, false}, 2);  // true count 3
  // Positions may repeat and may equal the length. Before position 3 lie rows 1, 0, 1, which count
  // 2; position 5 is the end and gives the full count 3.
  const std::vector<uint64_t> positions{0, 1, 3, 3, 5};
  EXPECT_EQ(values.true_counts_before(positions), (std::vector<uint64_t>{0, 1, 2, 2, 3}));
  // The uniform forms answer from the position alone: 7 lies beyond length 3, yet all true returns
  // 7 and all false returns 0.
  EXPECT_EQ(Mask::new_true(3).true_counts_before(std::vector<uint64_t>{1, 7}), (std::vector<uint64_t>{1, 7}));
  EXPECT_EQ(Mask::new_false(3).true_counts_before(std::vector<uint64_t>{1, 7}), (std::vector<uint64_t>{0, 0}));
}

TEST(MaskSlice, KeepsFormsAndReclassifies) {
  // An empty slice of an all-true mask keeps its form, whereas an empty buffer would be classified
  // as all false.
  const Mask t = Mask::new_true(5).slice(2, 2);
  EXPECT_TRUE(t.all_true());
  EXPECT_EQ(t.len(), 0u);
  const Mask f = Mask::new_false(5).slice(1, 4);
  EXPECT_TRUE(f.all_false());
  EXPECT_EQ(f.len(), 3u);

  const Mask values = mask_of({false, true, true, false, true}, 3);
  (void)values.values()->indices();
  // Rows 1 and 2 are both set, so the cut is counted again and becomes uniform although its source
  // is mixed.
  const Mask inner = values.slice(1, 3);
  EXPECT_TRUE(inner.all_true());
  EXPECT_EQ(inner.len(), 2u);
  const Mask middle = values.slice(2, 5);
  ASSERT_EQ(middle.kind(), Kind::Values);
  EXPECT_EQ(bools_of(middle), (std::vector<bool>{true, false, true}));
  // The source had its positions computed above, but they count from its own row 0, so the slice
  // starts without a list.
  EXPECT_FALSE(middle.values()->has_indices());
}

TEST(MaskLimit, KeepsTheFirstSelectedRows) {
  // Limiting clears rows but never shortens the mask: the length stays 4 with nothing selected.
  const Mask zero = Mask::new_true(4).limit(0);
  EXPECT_TRUE(zero.all_false());
  EXPECT_EQ(zero.len(), 4u);
  EXPECT_EQ(bools_of(Mask::new_true(4).limit(3)), (std::vector<bool>{true, true, true, false}));
  EXPECT_TRUE(Mask::new_true(4).limit(4).all_true());
  EXPECT_TRUE(Mask::new_false(4).limit(1).all_false());

  const std::vector<bool> pattern = sample_patterns()[1];
  const Mask values = mask_of(pattern, 6);
  const uint64_t count = values.true_count();
  // At or above the true count (or the length), the same record comes back.
  EXPECT_EQ(Mask(values).limit(count).values(), values.values());
  EXPECT_EQ(Mask(values).limit(pattern.size()).values(), values.values());
  EXPECT_TRUE(Mask(values).limit(0).all_false());
  // The smallest limit, a middle one and the largest that still drops a row.
  for (uint64_t n : {uint64_t{1}, count / 2, count - 1}) {
    std::vector<bool> expected = pattern;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < expected.size(); ++i) {
      // `kept` advances only on set rows, since && stops early on clear ones. With n = 1 the first
      // set row sees 0 and stays; the second sees 1 and is cleared.
      if (expected[i] && kept++ >= n) expected[i] = false;
    }
    const Mask limited = Mask(values).limit(n);
    EXPECT_EQ(limited.true_count(), n);
    EXPECT_EQ(bools_of(limited), expected);
  }
}

TEST(MaskIntoBitBuffer, MovesOutOfAUniqueRecordAndSharesOtherwise) {
  EXPECT_EQ(bools_of(Mask::new_true(3).into_bit_buffer()), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(bools_of(Mask::new_false(2).into_bit_buffer()), (std::vector<bool>{false, false}));

  Mask unique = mask_of({true, false, true});
  // Read before the mask is consumed; afterwards only the address is compared, to show that the
  // bits were handed over and not copied.
  const uint8_t* bytes = unique.values()->bit_buffer().buffer().data();
  const BitBuffer moved = std::move(unique).into_bit_buffer();
  EXPECT_EQ(moved.buffer().data(), bytes);
  EXPECT_EQ(bools_of(moved), (std::vector<bool>{true, false, true}));

  const Mask held = mask_of({false, true});
  // The temporary is not the only holder, so the bits cannot be moved out of the record. The
  // buffer shares the bytes instead, and `held` keeps its rows.
  const BitBuffer shared = Mask(held).into_bit_buffer();
  EXPECT_EQ(shared.buffer().data(), held.values()->bit_buffer().buffer().data());
  EXPECT_EQ(bools_of(held), (std::vector<bool>{false, true}));
}

TEST(MaskDebug, ShowsFormsAndFilledLists) {
  EXPECT_EQ(to_debug_string(Mask::new_true(5)), "All true(5)");
  EXPECT_EQ(to_debug_string(Mask::new_false(0)), "All false(0)");

  const Mask mask = mask_of({true, false, true, true});
  // The order of steps matters here: lists are printed only once filled, so the text grows after
  // the indices() and slices() calls below. Rows 0, 2 and 3 form the runs (0, 1) and (2, 4).
  EXPECT_EQ(to_debug_string(mask),
            "true_count=3, density=0.75, BitBuffer { len: 4, buffer: [true, false, true, true] }");
  (void)mask.values()->indices();
  EXPECT_EQ(to_debug_string(mask),
            "true_count=3, density=0.75, indices=[0, 2, 3], "
            "BitBuffer { len: 4, buffer: [true, false, true, true] }");
  (void)mask.values()->slices();
  EXPECT_EQ(to_debug_string(mask),
            "true_count=3, density=0.75, indices=[0, 2, 3], slices=[(0, 1), (2, 4)], "
            "BitBuffer { len: 4, buffer: [true, false, true, true] }");

  // The pretty form puts the bits on their own lines.
  const Mask third = Mask::from_indices(3, {1});
  EXPECT_EQ(to_debug_string_pretty(third),
            "true_count=1, density=0.3333333333333333, indices=[\n    1,\n], \n"
            "BitBuffer {\n    len: 3,\n    buffer: [\n        false,\n        true,\n        false,\n    ],\n}");
}

// The suffix DeathTest makes GoogleTest run this suite first, before the concurrency test above
// starts its threads.
class MaskQueryDeathTest : public test::MaskDeathTest {};

TEST_F(MaskQueryDeathTest, OutOfRangeQueriesStop) {
  // A rank must be below the true count, not the length: five rows with none selected have no rank
  // 0.
  EXPECT_STOPS(Mask::new_false(5).rank(0), "Other error: Rank 0 out of bounds for mask with true count 0");
  EXPECT_STOPS(Mask::new_true(5).rank(5), "Other error: Rank 5 out of bounds for mask with true count 5");
  EXPECT_STOPS(mask_of({true, false}).rank(1), "Other error: Rank 1 out of bounds for mask with true count 1");
  // Position 3, the length, would be accepted; 4 is the first one that an explicit mask refuses.
  EXPECT_STOPS(mask_of({true, false, true}).true_counts_before(std::vector<uint64_t>{4}),
                    "Row indices exceed array length");
  EXPECT_STOPS(Mask::new_true(5).slice(3, 2), "assertion failed: start <= end");
  // Both ends exceed the length here and the start is reported, so its check comes before that of
  // the end.
  EXPECT_STOPS(Mask::new_true(5).slice(6, 7), "assertion failed: start <= self.len()");
  EXPECT_STOPS(Mask::new_true(5).slice(0, 6), "assertion failed: end <= self.len()");
}

}  // namespace
}  // namespace tarnel
