#include "tarnel/buffer/host_copy.hpp"

#include <tarnel/error/stop.hpp>

#include "tarnel/buffer/buffer_handle.hpp"

namespace tarnel {

namespace {

HostCopy::Awaitable settled(TarnelResult<ByteBuffer> result) { co_return result; }

}  // namespace

HostCopy HostCopy::ready(ByteBuffer bytes) { return HostCopy(settled(std::move(bytes))); }

HostCopy::Awaitable HostCopy::into_awaitable() && {
  if (!copy_.valid()) tarnel_stop("HostCopy awaited twice");
  return std::move(copy_);
}

// A device without an asynchronous copy of its own copies at once; awaiting
// the result hands over the bytes or the copy's error.
TarnelResult<HostCopy> DeviceBuffer::copy_to_host_async(Alignment alignment) const {
  return HostCopy(settled(copy_to_host(alignment)));
}

TarnelResult<HostCopy> BufferHandle::into_host_async() && {
  if (ByteBuffer* host = std::get_if<ByteBuffer>(&repr_)) {
    HostCopy copy = HostCopy::ready(std::move(*host));
    repr_ = ByteBuffer();
    return copy;
  }
  // The handle's share goes with the call; the copy holds what it needs.
  const DeviceBufferRef device = std::move(std::get<DeviceBufferRef>(repr_));
  repr_ = ByteBuffer();
  return device->copy_to_host_async(Alignment(HOST_COPY_ALIGNMENT));
}

}  // namespace tarnel
