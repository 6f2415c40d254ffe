#pragma once
// Host memory of a buffer handle, asynchronously (the file opener turns the
// bytes of a file's end into host memory this way).
//
// `try_into_host(handle)` takes the handle over. A host buffer passes
// through: the awaitable yields the same bytes, without copying. A device
// buffer is copied to host memory at alignment 256 when the awaitable runs;
// its error is the awaitable's result.

#include <asio/awaitable.hpp>
#include <tarnel/buffer/buffer_handle.hpp>
#include <tarnel/error/error.hpp>

namespace tarnel {

TarnelResult<asio::awaitable<TarnelResult<ByteBuffer>>> try_into_host(BufferHandle handle);

}  // namespace tarnel
