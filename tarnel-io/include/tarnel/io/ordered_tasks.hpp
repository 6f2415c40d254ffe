#pragma once
// `OrderedTasks<T>`: tasks whose results are taken in the order they were
// pushed, with at most `max_in_flight` of them queued (running or finished
// but not yet taken). One owner pushes and takes:
//
//     OrderedTasks<TarnelResult<Chunk>> tasks(handle, 4);
//     while (auto item = next_input()) {
//       if (tasks.is_full()) consume(*co_await tasks.next());
//       tasks.push(work_for(*item));
//     }
//     while (auto result = co_await tasks.next()) consume(*result);
//
// Pushing onto a full queue stops the program (a bug of the owner).
// Cancellation: a cancelled `next()` throws operation_aborted and keeps the
// oldest task and its result in place. Dropping the queue cancels every task.

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include <tarnel/error/stop.hpp>

#include "tarnel/io/runtime.hpp"

namespace tarnel {

template <class T>
class OrderedTasks {
 public:
  OrderedTasks(RuntimeHandle handle, std::size_t max_in_flight) : handle_(std::move(handle)), max_(max_in_flight) {
    TN_ASSERT(max_in_flight > 0, "an ordered task queue needs room for one task");
  }

  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }
  bool is_full() const { return tasks_.size() >= max_; }
  std::size_t max_in_flight() const { return max_; }
  // Whether the oldest task has finished: `next` answers at once.
  bool front_finished() const { return !tasks_.empty() && tasks_.front().is_finished(); }

  void push(asio::awaitable<T> work) { push(handle_.spawn(std::move(work))); }
  void push(Task<T> task) {
    TN_ASSERT(!is_full(), "push onto a full ordered task queue");
    tasks_.push_back(std::move(task));
  }

  // The result of the oldest task; nullopt when the queue is empty.
  asio::awaitable<std::optional<io_detail::Stored<T>>> next() {
    if (tasks_.empty()) co_return std::nullopt;
    if constexpr (std::is_void_v<T>) {
      co_await tasks_.front().join();
      tasks_.pop_front();
      co_return std::monostate{};
    } else {
      T value = co_await tasks_.front().join();
      tasks_.pop_front();
      co_return std::optional<T>(std::move(value));
    }
  }

 private:
  RuntimeHandle handle_;
  std::size_t max_;
  std::deque<Task<T>> tasks_;
};

}  // namespace tarnel
