/*
 * Lets one handle stand for bytes in host memory or behind a device reference. Its methods look
 * for the host alternative first and otherwise go through the device reference, where copying and
 * aligning can fail. Const methods leave the handle as it was, while the rvalue ones move its
 * contents out. HostAllocation covers the writable stage before that: memory is allocated
 * unfilled, its user fills it, and freezing yields an immutable buffer.
 */
#include "tarnel/buffer/buffer_handle.hpp"

#include <optional>

namespace tarnel {

BufferHandle::BufferHandle(DeviceBufferRef device) : repr_(std::move(device)) {
  // Reads the member because the parameter has been moved from. The device paths below dereference
  // this reference without checking it again.
  TN_ASSERT(std::get<DeviceBufferRef>(repr_) != nullptr, "device allocation is not null");
}

const ByteBuffer& BufferHandle::expect_host() const {
  const ByteBuffer* host = as_host();
  if (host == nullptr) [[unlikely]]
    tarnel_expect_failed("expected host buffer");
  return *host;
}

size_t BufferHandle::len() const {
  if (const ByteBuffer* host = as_host()) return host->len();
  return std::get<DeviceBufferRef>(repr_)->len();
}

BufferHandle BufferHandle::slice(size_t start, size_t end) const {
  if (const ByteBuffer* host = as_host()) return BufferHandle(host->slice(start, end));
  return BufferHandle(std::get<DeviceBufferRef>(repr_)->slice(start, end));
}

TarnelResult<BufferHandle> BufferHandle::aligned(Alignment alignment) const {
  // Aligns a temporary ByteBuffer, so this handle keeps its own.
  if (const ByteBuffer* host = as_host()) return BufferHandle(ByteBuffer(*host).aligned(alignment));
  TN_ASSIGN_OR_RETURN(DeviceBufferRef device, std::get<DeviceBufferRef>(repr_)->aligned(alignment));
  return BufferHandle(std::move(device));
}

TarnelResult<BufferHandle> BufferHandle::ensure_aligned(Alignment alignment) && {
  if (ByteBuffer* host = std::get_if<ByteBuffer>(&repr_)) return BufferHandle(std::move(*host).aligned(alignment));
  TN_ASSIGN_OR_RETURN(DeviceBufferRef device, std::get<DeviceBufferRef>(repr_)->aligned(alignment));
  // Reached only on success; a failed alignment returns above, with the device reference still in
  // the handle.
  repr_ = ByteBuffer();
  return BufferHandle(std::move(device));
}

TarnelResult<ByteBuffer> BufferHandle::try_to_host() const {
  if (const ByteBuffer* host = as_host()) return *host;
  return std::get<DeviceBufferRef>(repr_)->copy_to_host(Alignment(HOST_COPY_ALIGNMENT));
}

ByteBuffer BufferHandle::to_host() const {
  return tarnel_expect(try_to_host(), "to_host: copy from device to host failed");
}

ByteBuffer BufferHandle::into_host() && {
  if (ByteBuffer* host = std::get_if<ByteBuffer>(&repr_)) return std::move(*host);
  DeviceBufferRef device = std::move(std::get<DeviceBufferRef>(repr_));
  // Leaves an empty host buffer behind, so a later call on this handle does not dereference a
  // moved-from device reference.
  repr_ = ByteBuffer();
  return tarnel_expect(device->copy_to_host(Alignment(HOST_COPY_ALIGNMENT)), "into_host: copy from device to host failed");
}

// Unlike into_host, this does not copy from a device; it stops instead.
ByteBuffer BufferHandle::unwrap_host() && {
  if (ByteBuffer* host = std::get_if<ByteBuffer>(&repr_)) return std::move(*host);
  tarnel_stop("unwrap_host called for Device allocation");
}

HostAllocation HostAllocation::allocate(size_t len, Alignment alignment) {
  // Not zeroed: every user fills the whole allocation (a read that comes up
  // short fails and drops it), and clearing megabytes only to overwrite them
  // doubled the cost of a file read.
  ByteBufferMut bytes = ByteBufferMut::with_capacity_aligned(len, alignment);
  bytes.set_len(len);
  return HostAllocation(std::move(bytes), alignment);
}

TarnelResult<HostAllocation> HostAllocation::try_allocate(size_t len, Alignment alignment) {
  TN_ASSIGN_OR_RETURN(ByteBufferMut bytes, ByteBufferMut::try_with_capacity_aligned(len, alignment));
  // The length covers bytes not yet written, so they must be filled before anything reads them.
  bytes.set_len(len);
  return HostAllocation(std::move(bytes), alignment);
}

ByteBuffer HostAllocation::freeze() && {
  ByteBuffer frozen = std::move(bytes_).freeze();
  return std::move(frozen).aligned(alignment_);
}

TarnelError typed_host_allocation_overflow(std::string_view type_name, uint64_t len) {
  return TarnelError::other(fmt::format("Typed host allocation overflow for type {} and len {}", type_name, len));
}

}  // namespace tarnel

