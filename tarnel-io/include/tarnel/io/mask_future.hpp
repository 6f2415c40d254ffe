#pragma once
// `MaskFuture` on the runtime.
//
// - `co_await wait_mask(future)` yields the mask (or the shared error) once
//   it resolves. A cancelled wait throws operation_aborted and leaves only a
//   small wake-up record with the future until it resolves.
// - `spawn_mask_future(handle, len, work)` runs `work` as a task and returns
//   the future of length `len` that it completes; work that ends without a
//   mask (cancelled with the runtime) resolves the future to an error.

#include <cstdint>

#include <asio/awaitable.hpp>
#include <tarnel/mask/mask_future.hpp>

#include "tarnel/io/runtime.hpp"

namespace tarnel {

asio::awaitable<TarnelResult<Mask>> wait_mask(MaskFuture future);

MaskFuture spawn_mask_future(const RuntimeHandle& handle, uint64_t len, asio::awaitable<TarnelResult<Mask>> work);

}  // namespace tarnel
