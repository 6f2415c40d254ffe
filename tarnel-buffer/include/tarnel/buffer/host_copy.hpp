#pragma once
// `HostCopy`: the asynchronous form of a buffer's way into host memory, as
// `BufferHandle::into_host_async` and `DeviceBuffer::copy_to_host_async`
// hand it out. The copy runs wherever it is awaited; a host buffer's is
// complete from the start and only hands its bytes over, without copying.
//
// Only code that runs on the asynchronous runtime includes this header.

#include <asio/awaitable.hpp>

#include <tarnel/error/error.hpp>

#include "tarnel/buffer/buffer.hpp"

namespace tarnel {

class HostCopy {
 public:
  using Awaitable = asio::awaitable<TarnelResult<ByteBuffer>>;

  explicit HostCopy(Awaitable copy) : copy_(std::move(copy)) {}
  // Complete already: awaiting it gives `bytes`, the same memory.
  static HostCopy ready(ByteBuffer bytes);

  // What to `co_await` for the bytes or the copy's error. A copy is awaited
  // once: asking a second time stops the program.
  Awaitable into_awaitable() &&;

 private:
  Awaitable copy_;
};

}  // namespace tarnel
