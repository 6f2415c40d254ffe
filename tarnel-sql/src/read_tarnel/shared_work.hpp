#pragma once
// Work on each of a bind's many files shared among a few threads of its own:
// DuckDB binds and plans on one thread, and a step that costs a tenth of a
// millisecond a file (opening it, checking its statistics) takes a second
// over ten thousand files there.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnel::sql::read_tarnel {

// Threads that share the work on a bind's files.
inline constexpr size_t kOpenersAtOnce = 8;
// Files from which that work is shared among `kOpenersAtOnce` threads: for
// fewer, starting them costs more.
inline constexpr size_t kFilesForHelpers = 256;

// The threads for work on each of `files` files.
inline size_t helpers_for(size_t files) { return files >= kFilesForHelpers ? kOpenersAtOnce : 1; }

// `work(index)` for every index below `count`, on this thread and on up to
// `threads` - 1 more. `work` throws nothing.
template <class Work>
void share_work(size_t count, size_t threads, const Work& work) {
  std::atomic<size_t> next = 0;
  auto take_next = [&] {
    for (size_t index = next++; index < count; index = next++) work(index);
  };
  std::vector<std::jthread> helpers;
  try {
    for (size_t helper = 1; helper < std::min(count, threads); ++helper) helpers.emplace_back(take_next);
  } catch (const std::exception&) {
    // Out of threads, or of memory for them: those that started, and this
    // one, do the rest.
  }
  take_next();
}

// The failure of the lowest index among work shared by `share_work`: work
// past it is moot, and only it is kept. Each exception held keeps its memory;
// once the heap has run out, that comes from the C++ runtime's small
// emergency pool, and thousands held at once (a failure for each file) used
// it up, where the next throw ended the program.
class FirstFailure {
 public:
  // Whether work at `index` would not change what is reported.
  bool moot(size_t index) const { return index >= at_.load(std::memory_order_acquire); }
  // Runs `work` for `index` unless it is moot, keeping what it throws.
  template <class Work>
  void attempt(size_t index, const Work& work) noexcept {
    if (moot(index)) return;
    try {
      work();
    } catch (...) {
      keep_current(index);
    }
  }
  void rethrow_if_failed() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // In a catch handler: keeps the exception in flight when it is the first.
  void keep_current(size_t index) noexcept {
    std::exception_ptr error = std::current_exception();
    const std::lock_guard lock(mutex_);
    if (index >= at_.load(std::memory_order_relaxed)) return;  // `error` goes when this returns
    std::swap(error, error_);
    at_.store(index, std::memory_order_release);
  }

  std::mutex mutex_;
  std::atomic<size_t> at_ = SIZE_MAX;
  std::exception_ptr error_;
};

// `work(index)` as `share_work` does, for each index not moot under
// `failure`; what it throws goes to `failure`.
template <class Work>
void share_work(size_t count, size_t threads, FirstFailure& failure, const Work& work) {
  share_work(count, threads, [&](size_t index) { failure.attempt(index, [&] { work(index); }); });
}

}  // namespace tarnel::sql::read_tarnel
