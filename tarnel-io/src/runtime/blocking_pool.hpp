#pragma once
// Threads for calls that block. Threads are made when a job finds none idle
// (up to the limit) and leave after a while without work.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <tarnel/error/error.hpp>

#include "tarnel/io/owned_stack_thread.hpp"
#include "tarnel/io/detail/unique_function.hpp"

namespace tarnel::io_detail {

class RuntimeState;

class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, std::weak_ptr<RuntimeState> runtime);
  ~BlockingPool();

  // Queues `job`; once the pool is shutting down it is dropped unrun. An
  // error (the job dropped) when no thread could start and none runs.
  TarnelResult<void> submit(UniqueFunction job);
  // Drops the queued jobs, waits for the running ones and joins every thread.
  void shutdown();

 private:
  void run();
  void join_finished();

  const std::size_t max_threads_;
  std::weak_ptr<RuntimeState> runtime_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<UniqueFunction> queue_;
  // Where the shutdown takes the jobs never run, made with the pool: the
  // shutdown runs in its destructor, where a deque (allocated even empty)
  // could not be made.
  std::deque<UniqueFunction> never_run_;
  std::list<OwnedStackThread> threads_;
  // Threads that left on their own, until joined.
  std::vector<pthread_t> finished_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  static constexpr std::chrono::seconds kIdleTimeout{10};
};

}  // namespace tarnel::io_detail
