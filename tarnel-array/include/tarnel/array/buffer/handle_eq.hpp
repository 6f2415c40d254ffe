#pragma once
// Hashing and equality of one array buffer under an `EqPrecision`: by where
// it is (`Identity`) or by what it holds (`Value`). Every encoding's data
// hashing and equality goes through these two, so that all of them treat
// host and device buffers alike.

#include <span>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/buffer/buffer_handle.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

// Host, Value: the byte length, then the bytes. Host, Identity: the address of
// the first byte, then the length. Device, Value: the allocation's own content
// hash; Identity: the allocation's address and that of the type of its kind.
void hash_buffer(const BufferHandle& buffer, Hasher& hasher, EqPrecision precision);

// Value: same length and bytes (a device compares its own). Identity: same
// first byte and length (host), same allocation (device). A host buffer never
// equals a device buffer.
bool buffer_eq(const BufferHandle& a, const BufferHandle& b, EqPrecision precision);

// The same for a list of host buffers: each hashed in turn; equal when the
// counts are and each pair is.
void hash_buffers(std::span<const ByteBuffer> buffers, Hasher& hasher, EqPrecision precision);
bool buffers_eq(std::span<const ByteBuffer> a, std::span<const ByteBuffer> b, EqPrecision precision);

}  // namespace tarnel
