#pragma once
// `BufferHandle`: how an array holds one of its buffers: bytes in host
// memory, or an allocation on a device that is copied to the host on demand.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <tarnel/error/error.hpp>

#include "tarnel/buffer/alignment.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

// A copy into host memory still to be awaited (host_copy.hpp, for code on
// the asynchronous runtime).
class HostCopy;

// An allocation on a device, shared by every handle that refers to it.
// Device back-ends implement it; nothing in this program makes one yet.
class DeviceBuffer {
 public:
  virtual ~DeviceBuffer() = default;
  // Whether `other` holds the same bytes (precise array equality), and the
  // hash of the bytes that goes with it; neither needs a copy to the host.
  virtual bool eq_device(const DeviceBuffer& other) const = 0;
  virtual void hash_device(Hasher& hasher) const = 0;
  // Byte length.
  virtual size_t len() const = 0;
  virtual TarnelResult<ByteBuffer> copy_to_host(Alignment alignment) const = 0;
  // The same copy to be awaited. A device without an asynchronous copy of
  // its own copies at once and hands the bytes over when awaited.
  virtual TarnelResult<HostCopy> copy_to_host_async(Alignment alignment) const;
  // The bytes [start, end) of this allocation.
  virtual std::shared_ptr<const DeviceBuffer> slice(size_t start, size_t end) const = 0;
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
  // `aligned` taking the handle over: a misplaced host buffer is copied and
  // its old bytes released; a correctly placed one only records `alignment`.
  TarnelResult<BufferHandle> ensure_aligned(Alignment alignment) &&;

  // Host memory: host buffers are shared, device allocations copied at 256.
  // A failed copy stops (to_host, into_host) or is returned (try_to_host).
  ByteBuffer to_host() const;
  ByteBuffer into_host() &&;
  TarnelResult<ByteBuffer> try_to_host() const;
  // The asynchronous `into_host` (host_copy.hpp): a host buffer's bytes are
  // handed over without a copy; a device's copy failing is an error when
  // awaited, never a stop.
  TarnelResult<HostCopy> into_host_async() &&;
  // The host buffer; a device allocation stops the program.
  ByteBuffer unwrap_host() &&;

 private:
  std::variant<ByteBuffer, DeviceBufferRef> repr_;
};

// Writable host memory handed out for a byte length and an alignment; its
// start lies on a multiple of the larger of that alignment and 256. It is
// filled in place, then frozen into an immutable buffer without copying.
class HostAllocation {
 public:
  static HostAllocation allocate(size_t len, Alignment alignment);
  // The same where the length may be beyond what memory holds: an error
  // then, never a stop.
  static TarnelResult<HostAllocation> try_allocate(size_t len, Alignment alignment);

  size_t len() const { return bytes_.len(); }
  bool is_empty() const { return bytes_.is_empty(); }
  Alignment alignment() const { return alignment_; }
  std::span<uint8_t> as_mut_bytes() { return bytes_.as_mut_slice(); }

  // The bytes as elements of T: the alignment must cover T's and the length
  // be a whole number of elements.
  template <BufferElement T>
  TarnelResult<std::span<T>> as_typed_mut() {
    constexpr std::string_view name = BufferElementName<T>::value;
    if (!alignment_.aligns_to(Alignment::of<T>()))
      return TarnelError::invalid_argument(fmt::format("Buffer is not sufficiently aligned for type {}", name));
    if (len() % sizeof(T) != 0)
      return TarnelError::invalid_argument(
          fmt::format("Buffer length {} is not a multiple of {} for {}", len(), sizeof(T), name));
    return std::span<T>(reinterpret_cast<T*>(bytes_.data()), len() / sizeof(T));
  }

  // The same bytes, immutable, recording the allocation's alignment.
  ByteBuffer freeze() &&;

 private:
  HostAllocation(ByteBufferMut bytes, Alignment alignment) : bytes_(std::move(bytes)), alignment_(alignment) {}
  ByteBufferMut bytes_;
  Alignment alignment_;
};

// "Typed host allocation overflow for type {} and len {}".
TarnelError typed_host_allocation_overflow(std::string_view type_name, uint64_t len);

// The byte length of `len` elements of T; one beyond 64 bits is the overflow
// error, and the caller then allocates nothing.
template <BufferElement T>
TarnelResult<uint64_t> typed_host_byte_len(uint64_t len) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(len, uint64_t{sizeof(T)}, &bytes))
    return typed_host_allocation_overflow(BufferElementName<T>::value, len);
  return bytes;
}

// Host memory for `len` elements of T at T's alignment.
template <BufferElement T>
TarnelResult<HostAllocation> allocate_typed_host(uint64_t len) {
  TN_ASSIGN_OR_RETURN(uint64_t bytes, typed_host_byte_len<T>(len));
  return HostAllocation::try_allocate(static_cast<size_t>(bytes), Alignment::of<T>());
}

}  // namespace tarnel
