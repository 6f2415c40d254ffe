// Shared mask futures: a slice computes through its source, and a computation
// whose mask has another length than announced fails every waiter.
#include "tarnel/layout/mask_future.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace tarnel {
namespace {

asio::awaitable<TarnelResult<Mask>> mask_of(Mask mask) { co_return mask; }

TEST(SharedMaskFuture, SliceWaitsForItsSource) {
  testing::TestEnv env;
  const SharedMaskFuture whole = SharedMaskFuture::lazy(env.session, 10, mask_of(Mask::from_indices(10, {1, 3, 4, 8})));
  const SharedMaskFuture part = whole.slice(2, 5);
  EXPECT_EQ(part.len(), 3u);
  EXPECT_FALSE(part.poll().has_value());
  TarnelResult<Mask> got = env.run(part.get());
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(got->len(), 3u);
  EXPECT_EQ(got->true_count(), 2u);
  EXPECT_EQ(got->first(), std::optional<uint64_t>(1));
  EXPECT_EQ(got->last(), std::optional<uint64_t>(2));
}

TEST(SharedMaskFuture, MaskOfAnotherLengthFailsEveryWaiter) {
  testing::TestEnv env;
  const SharedMaskFuture whole = SharedMaskFuture::lazy(env.session, 8, mask_of(Mask::new_true(7)));
  const std::string expected =
      "MaskFuture created with future that returned mask of incorrect length (expected 8, got 7)";
  for (const SharedMaskFuture& waiter : {whole, whole.slice(0, 4)}) {
    TarnelResult<Mask> got = env.run(waiter.get());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), ErrorKind::Shared);
    EXPECT_EQ(got.error().to_string(), expected);
  }
}

}  // namespace
}  // namespace tarnel
