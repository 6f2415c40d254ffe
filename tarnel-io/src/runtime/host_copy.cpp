/*
 * Gives a buffer's bytes on the host as an awaitable: host bytes are moved through as they are,
 * device bytes are copied when the awaitable runs.
 */
#include "tarnel/io/host_copy.hpp"

namespace tarnel {

namespace {

asio::awaitable<TarnelResult<ByteBuffer>> ready_host(ByteBuffer bytes) { co_return bytes; }

asio::awaitable<TarnelResult<ByteBuffer>> copy_device(DeviceBufferRef device) {
  co_return device->copy_to_host(Alignment(BufferHandle::HOST_COPY_ALIGNMENT));
}

}  // namespace

TarnelResult<asio::awaitable<TarnelResult<ByteBuffer>>> try_into_host(BufferHandle handle) {
  if (handle.is_on_host()) return ready_host(std::move(handle).unwrap_host());
  return copy_device(*handle.as_device());
}

}  // namespace tarnel
