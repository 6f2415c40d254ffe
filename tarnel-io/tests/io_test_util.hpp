#pragma once
// Shared helpers of the runtime tests.

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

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

// Holds `workers` of the runtime's workers, each with a job that spins until
// `let_go()`, and returns once all of them hold; join the jobs after.
inline std::vector<Task<void>> hold_workers(const RuntimeHandle& handle, std::size_t workers,
                                            std::function<bool()> let_go) {
  auto holding = std::make_shared<std::atomic<std::size_t>>(0);
  auto released = std::make_shared<std::function<bool()>>(std::move(let_go));
  std::vector<Task<void>> jobs;
  for (std::size_t i = 0; i < workers; ++i) {
    jobs.push_back(handle.spawn_cpu([holding, released] {
      ++*holding;
      while (!(*released)()) std::this_thread::yield();
    }));
  }
  while (holding->load() < workers) std::this_thread::yield();
  return jobs;
}

class RuntimeTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{4, 8}};
  RuntimeHandle handle = runtime.handle();
};

}  // namespace tarnel::test
