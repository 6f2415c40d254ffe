#pragma once
// `BufferHandle`: how an array holds one of its buffers: bytes in host
// memory, or an allocation on a device that is copied to the host on demand.

#include <cstddef>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include <tarnel/error/error.hpp>

#include "tarnel/buffer/alignment.hpp"
#include "tarnel/buffer/buffer.hpp"

namespace tarnel {

// An allocation on a device, shared by every handle that refers to it.
// Device back-ends implement it; nothing in this program makes one yet.
class DeviceBuffer {
 public:
  virtual ~DeviceBuffer() = default;
  // Byte length.
  virtual size_t len() const = 0;
  // The bytes [start, end) of this allocation.
  virtual std::shared_ptr<const DeviceBuffer> slice(size_t start, size_t end) const = 0;
  virtual TarnelResult<ByteBuffer> copy_to_host(Alignment alignment) const = 0;
  virtual TarnelResult<std::shared_ptr<const DeviceBuffer>> aligned(Alignment alignment) const = 0;
};

using DeviceBufferRef = std::shared_ptr<const DeviceBuffer>;

class BufferHandle {
 public:
  // Device allocations are copied to host memory at this alignment.
  static constexpr uint64_t HOST_COPY_ALIGNMENT = 256;

  BufferHandle() = default;  // an empty host buffer
  BufferHandle(ByteBuffer host) : repr_(std::move(host)) {}
  explicit BufferHandle(DeviceBufferRef device);

  // Copies share the memory: a host region gains a reference, a device allocation a count.
  BufferHandle(const BufferHandle&) = default;
  BufferHandle& operator=(const BufferHandle&) = default;
  BufferHandle(BufferHandle&&) noexcept = default;
  BufferHandle& operator=(BufferHandle&&) noexcept = default;

  static std::vector<BufferHandle> clone_vec(std::span<const BufferHandle> handles) { return {handles.begin(), handles.end()}; }

  bool is_on_host() const noexcept { return std::holds_alternative<ByteBuffer>(repr_); }
  // The host buffer, or null for a device allocation.
  const ByteBuffer* as_host() const noexcept { return std::get_if<ByteBuffer>(&repr_); }
  // For code that only works on host memory: stops with "expected host buffer" otherwise.
  const ByteBuffer& expect_host() const;
  // The device allocation, or null for host memory.
  const DeviceBufferRef* as_device() const noexcept { return std::get_if<DeviceBufferRef>(&repr_); }

  // Byte length.
  size_t len() const;
  // Bytes [start, end); host buffers are cut at their own alignment.
  BufferHandle slice(size_t start, size_t end) const;
  // The same bytes recording `alignment`, copied only where needed.
  TarnelResult<BufferHandle> aligned(Alignment alignment) const;

  // Host memory: host buffers are shared, device allocations copied at 256.
  // A failed copy stops (to_host, into_host) or is returned (try_to_host).
  ByteBuffer to_host() const;
  ByteBuffer into_host() &&;
  TarnelResult<ByteBuffer> try_to_host() const;
  // The host buffer; a device allocation stops the program.
  ByteBuffer unwrap_host() &&;

 private:
  std::variant<ByteBuffer, DeviceBufferRef> repr_;
};

}  // namespace tarnel
