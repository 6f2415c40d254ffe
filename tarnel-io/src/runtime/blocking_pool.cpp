#include "runtime/blocking_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "runtime/thread_context.hpp"
#include "tarnel/io/runtime.hpp"

namespace tarnel::io_detail {

BlockingPool::BlockingPool(std::size_t max_threads, std::weak_ptr<RuntimeState> runtime)
    : max_threads_(std::max<std::size_t>(max_threads, 1)), runtime_(std::move(runtime)) {}

BlockingPool::~BlockingPool() { shutdown(); }

TarnelResult<void> BlockingPool::submit(UniqueFunction job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return {};
  queue_.push_back(std::move(job));
  if (idle_ >= queue_.size() || threads_.size() - finished_.size() >= max_threads_) {
    // Woken after the lock is let go: a thread woken while it is held
    // would only sleep again on the lock.
    lock.unlock();
    work_cv_.notify_one();
    return {};
  }
  join_finished();
  try {
    threads_.emplace_back([this] { run(); });
    threads_.back().set_name("tn-blocking");
  } catch (const std::system_error&) {
    // Out of threads or memory. A running thread takes the job once it is
    // free; with none, nothing ever would.
    if (!threads_.empty()) return {};
    UniqueFunction dropped = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    return error_from_exception(std::current_exception()).with_context("no thread could start for blocking work");
  }
  return {};
}

// Joins the threads that left on their own; called with the mutex held.
void BlockingPool::join_finished() {
  for (pthread_t id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const OwnedStackThread& t) { return t.is(id); });
    if (it != threads_.end()) {
      it->join();  // it has left run() already
      threads_.erase(it);
    }
  }
  finished_.clear();
}

void BlockingPool::run() {
  enter_runtime_thread(&runtime_, nullptr, false);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      ++idle_;
      const bool woke = work_cv_.wait_for(lock, kIdleTimeout, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke) {
        finished_.push_back(pthread_self());
        return;
      }
      continue;
    }
    UniqueFunction job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job's own wrapper reports failures through its task.
    }
    job = UniqueFunction();  // drop what the job holds before taking the lock
    lock.lock();
  }
}

void BlockingPool::shutdown() {
  std::list<OwnedStackThread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    never_run_.swap(queue_);
    threads.swap(threads_);
    finished_.clear();
  }
  work_cv_.notify_all();
  never_run_.clear();
  for (OwnedStackThread& t : threads) t.join();
}

}  // namespace tarnel::io_detail
