#pragma once
// Work on each of a bind's many files shared among a few threads of its own:
// DuckDB binds and plans on one thread, and a step that costs a tenth of a
// millisecond a file (opening it, checking its statistics) takes a second
// over ten thousand files there.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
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
  } catch (const std::system_error&) {
    // Out of threads: those that started, and this one, do the rest.
  }
  take_next();
}

}  // namespace tarnel::sql::read_tarnel
