#pragma once
// The order in which a serialized array lists the buffers of its tree: depth
// first, a node before its children, the children in order; each node's
// buffers in its own order, in host memory.

#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/buffer/byte_buffer.hpp"

namespace tarnel {

std::vector<ByteBuffer> array_buffer_walk(const ArrayRef& root);

}  // namespace tarnel
