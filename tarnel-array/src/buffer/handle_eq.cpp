/*
 * Hashes and compares buffers either by value, from their contents, or by identity, from where
 * they live. The two operations must use the same criteria in each case: host buffers that compare
 * equal feed the hasher the same input. The span versions apply the single-buffer versions in
 * order.
 */
#include "tarnel/array/buffer/handle_eq.hpp"

#include <cstring>
#include <typeinfo>

namespace tarnel {

namespace {

uint64_t address_of(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

void hash_bytes(const ByteBuffer& bytes, Hasher& hasher) {
  // The length goes first so that neighbouring buffers cannot run together: "ab", "c" and "a",
  // "bc" hash different input.
  hasher.write_u64(bytes.len());
  hasher.write_bytes(bytes.as_slice());
}

bool same_bytes(const ByteBuffer& a, const ByteBuffer& b) {
  // Two empty buffers are equal without the call, because memcmp needs valid pointers even for a
  // size of zero.
  return a.len() == b.len() && (a.len() == 0 || std::memcmp(a.data(), b.data(), a.len()) == 0);
}

}  // namespace

void hash_buffer(const BufferHandle& buffer, Hasher& hasher, EqPrecision precision) {
  if (const ByteBuffer* host = buffer.as_host()) {
    if (precision == EqPrecision::Value) {
      hash_bytes(*host, hasher);
    } else {
      hasher.write_u64(address_of(host->data()));
      hasher.write_u64(host->len());
    }
    return;
  }
  const DeviceBufferRef& device = *buffer.as_device();
  if (precision == EqPrecision::Value) {
    device->hash_device(hasher);
  } else {
    // The allocation and the table of operations of its kind.
    const DeviceBuffer& allocation = *device;
    hasher.write_u64(address_of(&allocation));
    hasher.write_u64(address_of(&typeid(allocation)));
  }
}

bool buffer_eq(const BufferHandle& a, const BufferHandle& b, EqPrecision precision) {
  const ByteBuffer* ha = a.as_host();
  const ByteBuffer* hb = b.as_host();
  // A host and a device buffer are unequal at either precision, even if their contents match.
  if ((ha == nullptr) != (hb == nullptr)) return false;
  if (ha != nullptr) {
    if (precision == EqPrecision::Value) return same_bytes(*ha, *hb);
    return ha->data() == hb->data() && ha->len() == hb->len();
  }
  const DeviceBufferRef& da = *a.as_device();
  const DeviceBufferRef& db = *b.as_device();
  if (da == db) return true;
  // Two separate allocations can be equal only by value, so the device comparison is not run for
  // identity.
  return precision == EqPrecision::Value && da->eq_device(*db);
}

void hash_buffers(std::span<const ByteBuffer> buffers, Hasher& hasher, EqPrecision precision) {
  for (const ByteBuffer& buffer : buffers) hash_buffer(buffer, hasher, precision);
}

bool buffers_eq(std::span<const ByteBuffer> a, std::span<const ByteBuffer> b, EqPrecision precision) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!buffer_eq(a[i], b[i], precision)) return false;
  }
  return true;
}

}  // namespace tarnel
