#pragma once
// A thread on a stack that this object maps, and unmaps after the join.
//
// glibc hands the unused part of a stack it made back to the system when the
// thread ends (madvise), and each such call makes every processor running the
// process flush its address translations. A dozen threads leaving at once
// spend milliseconds on it, which short commands feel. A stack given to the
// thread is left alone at its exit; it is unmapped after the join, when the
// threads that would have had to take part are gone.

#include <pthread.h>

#include <cstddef>

#include "tarnel/io/detail/unique_function.hpp"

namespace tarnel {

// The stack glibc gives a new thread (the stack limit of the process,
// usually 8 MiB), in whole pages: each such thread maps that much of the
// address space as it starts.
std::size_t default_thread_stack_bytes();

class OwnedStackThread {
 public:
  // Starts `body` on a new thread with a stack of `stack_bytes` (0: the
  // default size, as glibc would give it); throws std::system_error if the
  // thread cannot be made.
  explicit OwnedStackThread(io_detail::UniqueFunction body, std::size_t stack_bytes = 0);
  OwnedStackThread(OwnedStackThread&& other) noexcept;
  OwnedStackThread& operator=(OwnedStackThread&&) = delete;
  OwnedStackThread(const OwnedStackThread&) = delete;
  ~OwnedStackThread();  // joins, if not joined yet

  void join();
  // Whether this object runs the thread `id` and has not joined it.
  bool is(pthread_t id) const;
  // Names the thread (at most 15 bytes), as a profile and /proc show it.
  void set_name(const char* name) const;

 private:
  pthread_t thread_{};
  void* stack_ = nullptr;
  std::size_t stack_bytes_ = 0;
  bool joinable_ = false;
};

}  // namespace tarnel
