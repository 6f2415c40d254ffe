/*
 * Turns a batch of array futures into arrays in the order the futures were given. A batch of two
 * or more runs as tasks on the session's runtime, no more at once than read_concurrency allows,
 * and the first error met ends the wait.
 */
#include "tarnel/layout/array_futures.hpp"

#include <algorithm>

#include <tarnel/io/ordered_tasks.hpp>
#include <tarnel/io/session.hpp>

namespace tarnel {

std::size_t read_concurrency(const TarnelSession& session) {
  // A configured limit of 0 counts as 1: a window of zero tasks would never let a read start.
  if (auto configured = session.get_opt<ReadConcurrency>(); configured && (*configured)->max_in_flight)
    return std::max<std::size_t>(*(*configured)->max_in_flight, 1);
  return std::max<std::size_t>(runtime_handle(session).upgrade()->worker_threads(), 1);
}

asio::awaitable<TarnelResult<std::vector<ArrayRef>>> await_in_order(TarnelSession session,
                                                                    std::vector<ArrayFuture> futures) {
  std::vector<ArrayRef> arrays;
  arrays.reserve(futures.size());
  // A lone future gains nothing from a task, so it is awaited in place.
  if (futures.size() == 1) {
    for (ArrayFuture& future : futures) {
      TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await std::move(future));
      arrays.push_back(std::move(array));
    }
    co_return arrays;
  }
  OrderedTasks<TarnelResult<ArrayRef>> running(runtime_handle(session), read_concurrency(session));
  auto next = futures.begin();
  while (next != futures.end() || !running.empty()) {
    while (next != futures.end() && !running.is_full()) running.push(std::move(*next++));
    std::optional<TarnelResult<ArrayRef>> done = co_await running.next();
    TN_CO_ASSIGN_OR_RETURN(ArrayRef array, std::move(*done));
    arrays.push_back(std::move(array));
  }
  co_return arrays;
}

}  // namespace tarnel
