// Shared mask futures: ready masks, slices that compute through their source
// once for all their handles, one run of a computation for every waiter,
// errors shared with clones and slices, and a computation whose mask has
// another length than announced failing every waiter.
#include "tarnel/layout/mask_future.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "test_env.hpp"

namespace tarnel {
namespace {

// The mask is taken by value so that the coroutine frame owns it; the body may run long after the
// caller's argument is gone.
asio::awaitable<TarnelResult<Mask>> mask_of(Mask mask) { co_return mask; }

// Counts its runs, then yields `mask` once `gate` opens.
asio::awaitable<TarnelResult<Mask>> gated(SharedFuture<int> gate, std::atomic<int>* runs, Mask mask) {
  // Counted before the wait on the gate, so a second run would show in the count even if it never
  // got past the gate.
  runs->fetch_add(1);
  TN_CO_TRY(co_await gate.get());
  co_return mask;
}

// The co_return makes this a coroutine, so the error appears when the future is run and not when
// it is created.
asio::awaitable<TarnelResult<Mask>> failing() { co_return TarnelError::other("boom"); }

std::vector<bool> rows_of(const Mask& mask) {
  std::vector<bool> out;
  for (uint64_t i = 0; i < mask.len(); ++i) out.push_back(mask.value(i));
  return out;
}

TEST(MaskFuture, ReadyMasksAndTheirSlicesAreKnownAtOnce) {
  const Mask eight = Mask::from_indices(8, {0, 3, 7});
  struct Case {
    const char* name;
    MaskFuture future;
    uint64_t len;
    Mask::Kind kind;
    std::vector<bool> rows;
  };
  // Slice bounds are half-open and relative to the future being sliced. For the slice of a slice,
  // rows 0, 3 and 7 cut to 2..8 leave positions 1 and 5, and cutting that to 1..6 leaves positions
  // 0 and 4 of 5.
  const Case cases[] = {
      {"all false", MaskFuture::ready(Mask::new_false(5)), 5, Mask::Kind::AllFalse, std::vector<bool>(5, false)},
      {"values", MaskFuture::ready(eight), 8, Mask::Kind::Values,
       {true, false, false, true, false, false, false, true}},
      {"no rows", MaskFuture::new_true(0), 0, Mask::Kind::AllTrue, {}},
      {"slice of all false", MaskFuture::ready(Mask::new_false(10)).slice(2, 5), 3, Mask::Kind::AllFalse,
       std::vector<bool>(3, false)},
      {"slice of all true", MaskFuture::new_true(10).slice(2, 5), 3, Mask::Kind::AllTrue,
       std::vector<bool>(3, true)},
      {"slice of values", MaskFuture::ready(eight).slice(2, 5), 3, Mask::Kind::Values, {false, true, false}},
      {"slice of a slice", MaskFuture::ready(eight).slice(2, 8).slice(1, 6), 5, Mask::Kind::Values,
       {true, false, false, false, true}},
      {"the whole range", MaskFuture::ready(eight).slice(0, 8), 8, Mask::Kind::Values,
       {true, false, false, true, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.future.len(), c.len);
    // There is no runtime in this test, so the poll alone has to deliver the mask, for slices as
    // well as for whole masks.
    const std::optional<TarnelResult<Mask>> polled = c.future.poll();
    ASSERT_TRUE(polled.has_value());
    ASSERT_TRUE(polled->ok()) << polled->error().to_string();
    EXPECT_EQ((*polled)->kind(), c.kind);
    EXPECT_EQ(rows_of(**polled), c.rows);
  }
  // A reversed range announces no rows; computing it would be a stop.
  EXPECT_EQ(MaskFuture::new_true(10).slice(5, 2).len(), 0u);
}

TEST(MaskFuture, SliceWaitsForItsSource) {
  testing::TestEnv env;
  const MaskFuture whole = MaskFuture::lazy(env.session, 10, mask_of(Mask::from_indices(10, {1, 3, 4, 8})));
  const MaskFuture part = whole.slice(2, 5);
  // The length of a slice comes from its bounds, so it is known while the mask itself is still
  // pending.
  EXPECT_EQ(part.len(), 3u);
  EXPECT_FALSE(part.poll().has_value());
  TarnelResult<Mask> got = env.run(part.get());
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(got->len(), 3u);
  EXPECT_EQ(got->true_count(), 2u);
  // Rows 3 and 4 of the source fall inside 2..5 and become positions 1 and 2; rows 1 and 8 are cut
  // off.
  EXPECT_EQ(got->first(), std::optional<uint64_t>(1));
  EXPECT_EQ(got->last(), std::optional<uint64_t>(2));
}

TEST(MaskFuture, EveryHandleReceivesTheOneComputedMask) {
  testing::TestEnv env;
  // The gate holds the computation back until all four waiters have been spawned, so none of them
  // can find the mask already finished.
  auto [gate, open] = SharedFuture<int>::pending();
  std::atomic<int> runs{0};
  const MaskFuture whole =
      MaskFuture::lazy(env.session, 5, gated(gate, &runs, Mask::from_indices(5, {0, 2, 3})));
  const MaskFuture clone = whole;
  const MaskFuture part = whole.slice(1, 4);
  const MaskFuture part_clone = part;
  const RuntimeHandle handle = env.runtime.handle();
  std::vector<Task<TarnelResult<Mask>>> waiting;
  // The order here fixes the indices used below: masks 0 and 1 come from the source and its clone,
  // masks 2 and 3 from the slice and its clone.
  for (const MaskFuture* waiter : {&whole, &clone, &part, &part_clone}) waiting.push_back(handle.spawn(waiter->get()));
  std::move(open).complete(1);
  std::vector<Mask> masks;
  for (Task<TarnelResult<Mask>>& task : waiting) {
    TarnelResult<Mask> got = env.run(task.join());
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    masks.push_back(std::move(got).value());
  }
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(rows_of(masks[0]), (std::vector<bool>{true, false, true, true, false}));
  // Positions 1 to 3 of the source, whose set rows are 0, 2 and 3.
  EXPECT_EQ(rows_of(masks[2]), (std::vector<bool>{false, true, true}));
  // The same bits, not copies: the source computed once, the slice cut once.
  EXPECT_EQ(masks[0].values(), masks[1].values());
  EXPECT_EQ(masks[2].values(), masks[3].values());
  // Once the slice has been computed, a plain poll returns the same stored bits without a runtime.
  EXPECT_EQ(part.poll()->value().values(), masks[2].values());
}

TEST(MaskFuture, ErrorsAreSharedWithClonesAndSlices) {
  testing::TestEnv env;
  const MaskFuture whole = MaskFuture::lazy(env.session, 6, failing());
  // The last waiter is cut twice, 1..5 and then 1..2, which leaves row 2 of the source. The error
  // has to pass through both cuts.
  for (const MaskFuture& waiter : {whole, whole.slice(0, 3), whole.slice(1, 5).slice(1, 2)}) {
    TarnelResult<Mask> got = env.run(waiter.get());
    ASSERT_FALSE(got.ok());
    // Waiters see the Shared kind instead of the kind the computation returned, while the text
    // stays that of the original error.
    EXPECT_EQ(got.error().kind(), ErrorKind::Shared);
    EXPECT_EQ(got.error().to_string(), "boom");
  }
}

TEST(MaskFuture, MaskOfAnotherLengthFailsEveryWaiter) {
  testing::TestEnv env;
  const MaskFuture whole = MaskFuture::lazy(env.session, 8, mask_of(Mask::new_true(7)));
  const std::string expected =
      "MaskFuture created with future that returned mask of incorrect length (expected 8, got 7)";
  // The slice 0..4 would fit inside the 7 rows that arrive, but it fails as well, because the
  // length is checked on the source and not on the part asked for.
  for (const MaskFuture& waiter : {whole, whole.slice(0, 4)}) {
    TarnelResult<Mask> got = env.run(waiter.get());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), ErrorKind::Shared);
    EXPECT_EQ(got.error().to_string(), expected);
  }
}

}  // namespace
}  // namespace tarnel
