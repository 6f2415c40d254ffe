// Mask futures without a runtime: ready futures, completion through a
// promise, slicing, shared errors and the length check.
#include <gtest/gtest.h>

#include <thread>

#include "mask_test_util.hpp"
#include "tarnel/mask/mask_future.hpp"

namespace tarnel {
namespace {

using test::bools_of;

TEST(MaskFuture, ReadyAndNewTrueResolveAtOnce) {
  const MaskFuture ready = MaskFuture::ready(Mask::new_false(10));
  EXPECT_EQ(ready.len(), 10u);
  ASSERT_TRUE(ready.is_ready());
  // A poll has two layers: an empty optional means not resolved yet, and a present one holds
  // either a mask or an error.
  auto polled = ready.poll();
  ASSERT_TRUE(polled && polled->ok());
  EXPECT_TRUE((*polled)->all_false());

  const MaskFuture all = MaskFuture::new_true(4);
  EXPECT_TRUE(all.poll()->value().all_true());
}

TEST(MaskFuture, SliceOfAResolvedFuture) {
  const MaskFuture sliced = MaskFuture::slice(MaskFuture::ready(Mask::new_false(10)), 2, 5);
  // The length is known from the range alone, 5 - 2 = 3, without polling.
  EXPECT_EQ(sliced.len(), 3u);
  const Mask mask = sliced.poll()->value();
  EXPECT_TRUE(mask.all_false());
  EXPECT_EQ(mask.len(), 3u);
  // A reversed range announces length 0 (resolving it would be a stop).
  EXPECT_EQ(MaskFuture::slice(MaskFuture::pending(10).first, 5, 2).len(), 0u);
}

TEST(MaskFuture, PendingFutureWakesEveryCloneOnce) {
  auto [future, promise] = MaskFuture::pending(5);
  const MaskFuture clone = future;
  // Taken before completion, so the slice has to wait for its source and cut [1, 4) afterwards.
  const MaskFuture sliced = MaskFuture::slice(future, 1, 4);
  int woken = 0;
  clone.on_ready([&] { ++woken; });
  EXPECT_FALSE(future.poll().has_value());
  EXPECT_FALSE(sliced.is_ready());

  // The promise moves into the thread's lambda, which is mutable because completing consumes it.
  std::thread completer([p = std::move(promise)]() mutable {
    std::move(p).complete(test::mask_of({true, false, true, true, false}));
  });
  // The callback may run on the completing thread and writes the plain int `woken`; joining first
  // makes that write visible to the read below.
  completer.join();

  EXPECT_EQ(woken, 1);
  EXPECT_EQ(bools_of(future.poll()->value()), (std::vector<bool>{true, false, true, true, false}));
  // Clones resolve to one shared record, not to equal copies.
  EXPECT_EQ(future.poll()->value().values(), clone.poll()->value().values());
  EXPECT_EQ(bools_of(sliced.poll()->value()), (std::vector<bool>{false, true, true}));
}

TEST(MaskFuture, ErrorsAreSharedWithClonesAndSlices) {
  auto [future, promise] = MaskFuture::pending(6);
  const MaskFuture sliced = MaskFuture::slice(future, 0, 3);
  std::move(promise).complete(TarnelError::other("boom"));
  const auto a = future.poll();
  const auto b = sliced.poll();
  ASSERT_TRUE(a && b);
  ASSERT_FALSE(a->ok());
  ASSERT_FALSE(b->ok());
  // The error given to the promise is reported under the kind Shared, and its original text stays
  // findable in the message.
  EXPECT_EQ(a->error().kind(), ErrorKind::Shared);
  EXPECT_EQ(a->error().to_string(), b->error().to_string());
  EXPECT_NE(a->error().to_string().find("boom"), std::string::npos);
}

TEST(MaskFuture, DroppedPromiseResolvesToAnError) {
  // The promise lives in the temporary pair and is destroyed with it at the end of this statement,
  // so nobody can complete the future. Polling must then give an error rather than stay empty for
  // good.
  MaskFuture future = MaskFuture::pending(3).first;
  const auto polled = future.poll();
  ASSERT_TRUE(polled.has_value());
  EXPECT_FALSE(polled->ok());
}

// GoogleTest runs suites whose names end in DeathTest first, so these run before the test above
// starts a thread.
class MaskFutureDeathTest : public test::MaskDeathTest {};

TEST_F(MaskFutureDeathTest, WrongLengthStops) {
  const auto complete_short = [] {
    auto [future, promise] = MaskFuture::pending(8);
    // Nothing polls this future: the mismatch stops the process without a reader.
    std::move(promise).complete(Mask::new_true(7));
  };
  EXPECT_STOPS(complete_short(),
      "MaskFuture created with future that returned mask of incorrect length (expected 8, got 7)");
}

}  // namespace
}  // namespace tarnel
