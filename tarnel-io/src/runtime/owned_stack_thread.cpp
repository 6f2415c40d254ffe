#include "tarnel/io/owned_stack_thread.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

namespace tarnel {

std::size_t default_thread_stack_bytes() {
  static const std::size_t bytes = [] {
    std::size_t size = 8 << 20;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (std::max<std::size_t>(size, PTHREAD_STACK_MIN) + page - 1) / page * page;
  }();
  return bytes;
}

namespace {

void* run_body(void* body) {
  std::unique_ptr<io_detail::UniqueFunction> owned(static_cast<io_detail::UniqueFunction*>(body));
  (*owned)();
  return nullptr;
}

[[noreturn]] void fail(int error, const char* what) { throw std::system_error(error, std::generic_category(), what); }

}  // namespace

OwnedStackThread::OwnedStackThread(io_detail::UniqueFunction body, std::size_t stack_bytes) {
  // Boxed before the stack is mapped: a box that cannot be made then leaves
  // no mapping behind.
  auto owned = std::make_unique<io_detail::UniqueFunction>(std::move(body));
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // The default: the size glibc would give the thread, so that the work runs with the room it had.
  const std::size_t asked =
      stack_bytes == 0 ? default_thread_stack_bytes() : std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN);
  for (std::size_t usable = asked;;) {
    stack_bytes_ = (usable + page - 1) / page * page + page;
    stack_ = ::mmap(nullptr, stack_bytes_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stack_ == MAP_FAILED) {
      stack_ = nullptr;
      fail(errno, "mapping a thread stack");
    }
    // The lowest page stays unmapped in use, so that an overflow faults.
    ::mprotect(stack_, page, PROT_NONE);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, static_cast<char*>(stack_) + page, stack_bytes_ - page);
    const int error = pthread_create(&thread_, &attr, run_body, owned.get());
    pthread_attr_destroy(&attr);
    if (error == 0) break;
    ::munmap(stack_, stack_bytes_);
    stack_ = nullptr;
    // glibc puts the thread's static TLS on its stack and refuses a stack
    // too small for it (EINVAL), which a small one asked for may be where
    // the program's TLS is large (a sanitizer's runtime): then the default.
    if (error != EINVAL || usable >= default_thread_stack_bytes()) fail(error, "starting a thread");
    usable = default_thread_stack_bytes();
  }
  owned.release();  // the thread owns it now
  joinable_ = true;
}

OwnedStackThread::OwnedStackThread(OwnedStackThread&& other) noexcept
    : thread_(other.thread_),
      stack_(std::exchange(other.stack_, nullptr)),
      stack_bytes_(other.stack_bytes_),
      joinable_(std::exchange(other.joinable_, false)) {}

OwnedStackThread::~OwnedStackThread() { join(); }

void OwnedStackThread::join() {
  if (joinable_) {
    pthread_join(thread_, nullptr);
    joinable_ = false;
  }
  if (stack_ != nullptr) ::munmap(std::exchange(stack_, nullptr), stack_bytes_);
}

bool OwnedStackThread::is(pthread_t id) const { return joinable_ && pthread_equal(thread_, id) != 0; }

void OwnedStackThread::set_name(const char* name) const {
  if (joinable_) pthread_setname_np(thread_, name);
}

}  // namespace tarnel
