#include "tarnel/layout/mask_future.hpp"

#include <fmt/format.h>

#include <tarnel/io/session.hpp>

namespace tarnel {
namespace {

asio::awaitable<TarnelResult<Mask>> checked_len(uint64_t len, asio::awaitable<TarnelResult<Mask>> work) {
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await std::move(work));
  if (mask.len() != len)
    co_return TarnelError::other(fmt::format(
        "MaskFuture created with future that returned mask of incorrect length (expected {}, got {})", len, mask.len()));
  co_return mask;
}

// Parameters by value: the coroutine may outlive the future it came from.
asio::awaitable<TarnelResult<Mask>> get_slice(SharedFuture<Mask> source, uint64_t offset, uint64_t len, bool sliced) {
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await source.get());
  if (sliced) co_return mask.slice(offset, offset + len);
  co_return mask;
}

}  // namespace

SharedMaskFuture SharedMaskFuture::ready(Mask mask) {
  const uint64_t len = mask.len();
  return SharedMaskFuture(SharedFuture<Mask>::ready(std::move(mask)), 0, len, false);
}

SharedMaskFuture SharedMaskFuture::lazy(const TarnelSession& session, uint64_t len,
                                        asio::awaitable<TarnelResult<Mask>> work) {
  return SharedMaskFuture(SharedFuture<Mask>(runtime_handle(session), checked_len(len, std::move(work))), 0, len,
                          false);
}

SharedMaskFuture SharedMaskFuture::slice(uint64_t start, uint64_t end) const {
  TN_ASSERT(start <= end && end <= len_, "mask slice within the mask");
  if (start == 0 && end == len_) return *this;
  return SharedMaskFuture(source_, offset_ + start, end - start, true);
}

asio::awaitable<TarnelResult<Mask>> SharedMaskFuture::get() const {
  return get_slice(source_, offset_, len_, sliced_);
}

std::optional<TarnelResult<Mask>> SharedMaskFuture::poll() const {
  auto result = source_.poll();
  if (!result || !result->ok() || !sliced_) return result;
  return TarnelResult<Mask>((*result)->slice(offset_, offset_ + len_));
}

}  // namespace tarnel
