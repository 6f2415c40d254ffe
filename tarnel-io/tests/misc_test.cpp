/*
 * Drives a mask future from both its sources, a promise completed by the test and a coroutine
 * spawned to compute it, then checks host buffers and the footer cache's bound. The mask and
 * buffer tests run their coroutines through the fixture's `handle`; the cache test needs no
 * runtime.
 */
#include <gtest/gtest.h>

#include "io_test_util.hpp"
#include "tarnel/io/host_copy.hpp"
#include "tarnel/io/mask_future.hpp"
#include "tarnel/io/session.hpp"

namespace tarnel {
namespace {

using test::FrameWatch;
using MaskFutureTest = test::RuntimeTest;

TEST_F(MaskFutureTest, WaitsForTheMaskAndCancelsCleanly) {
  auto [future, promise] = MaskFuture::pending(4);
  FrameWatch watch;
  auto waiter = [](MaskFuture f, OneShotSender<int> probe) -> asio::awaitable<bool> {
    TarnelResult<Mask> mask = co_await wait_mask(f);
    probe.send(1);
    co_return mask.ok();
  };
  { Task<bool> cancelled = handle.spawn(waiter(future, watch.take_probe())); }
  // The temporary task died at its closing brace while the mask was still pending, so its
  // coroutine can only end by cancellation. Waiting here puts that before the completion below,
  // which must still reach the second waiter on the same future.
  EXPECT_TRUE(watch.wait_destroyed());
  Task<TarnelResult<Mask>> waiting = handle.spawn(wait_mask(future));
  std::move(promise).complete(Mask::new_true(4));
  TarnelResult<Mask> mask = waiting.blocking_join();
  ASSERT_TRUE(mask.ok());
  EXPECT_EQ(mask->len(), 4u);

  auto compute = []() -> asio::awaitable<TarnelResult<Mask>> { co_return Mask::new_false(3); };
  MaskFuture spawned = spawn_mask_future(handle, 3, compute());
  TarnelResult<Mask> computed = block_on(handle, wait_mask(spawned));
  ASSERT_TRUE(computed.ok());
  EXPECT_EQ(computed->len(), 3u);
}

TEST_F(MaskFutureTest, HostBuffersPassThroughWithoutACopy) {
  ByteBuffer bytes = ByteBuffer::copy_from({1, 2, 3});
  auto awaitable = try_into_host(BufferHandle(bytes));
  ASSERT_TRUE(awaitable.ok());
  TarnelResult<ByteBuffer> host = block_on(handle, std::move(awaitable).value());
  ASSERT_TRUE(host.ok());
  // Equal addresses, not just equal bytes, rule out a copy.
  EXPECT_EQ(host->data(), bytes.data());
  EXPECT_EQ(host->len(), 3u);
}

TEST(MultiFileSessionTest, DebugFormAndBound) {
  EXPECT_EQ(to_debug_string(MultiFileSession()), "MultiFileSession { footer_cache_entry_count: 0 }");
  FooterCache cache(2);
  cache.insert("a", std::make_shared<int>(1));
  cache.insert("b", std::make_shared<int>(2));
  cache.insert("c", std::make_shared<int>(3));
  EXPECT_EQ(cache.entry_count(), 2u);
  // Three inserts into a bound of 2 push out `a`.
  EXPECT_EQ(cache.get("a"), nullptr);
  EXPECT_NE(cache.get("c"), nullptr);
  EXPECT_EQ(FooterCache().max_entries(), 102'400u);
}

}  // namespace
}  // namespace tarnel
