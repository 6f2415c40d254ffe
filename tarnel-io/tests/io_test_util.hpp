#pragma once
// Shared helpers of the runtime tests.

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <utility>

#include <gtest/gtest.h>

#include "tarnel/io/channel.hpp"
#include "tarnel/io/runtime.hpp"

namespace tarnel::test {

// Learns when a coroutine frame (or anything else) is destroyed: put the
// `FrameProbe` in it, then `wait_destroyed()` from the test thread.
struct FrameWatch {
  FrameWatch() {
    auto [tx, rx] = oneshot<int>();
    probe.emplace(std::move(tx));
    destroyed.emplace(std::move(rx));
  }
  OneShotSender<int> take_probe() { return std::move(*std::exchange(probe, std::nullopt)); }
  // Blocks until the probe is gone; true when it went without firing.
  bool wait_destroyed() { return !destroyed->blocking_recv().has_value(); }
  std::optional<OneShotSender<int>> probe;
  std::optional<OneShotReceiver<int>> destroyed;
};

// Sleeps on the runtime for `ms` milliseconds (cancellable).
inline asio::awaitable<void> sleep_ms(int ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

class RuntimeTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{4, 8}};
  RuntimeHandle handle = runtime.handle();
};

}  // namespace tarnel::test
