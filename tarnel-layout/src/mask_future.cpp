#include "tarnel/layout/mask_future.hpp"

#include <fmt/format.h>

#include <tarnel/io/session.hpp>
#include <tarnel/utils/once_cell.hpp>

namespace tarnel {

// The rows [start, end) of a source's mask, cut once for every handle. The
// source's errors are not kept: they arrive in shared form already.
struct MaskFuture::Slice {
  Slice(MaskFuture source, uint64_t start, uint64_t end) : source(std::move(source)), start(start), end(end) {}

  MaskFuture source;
  uint64_t start;
  uint64_t end;
  OnceCell<Mask> mask;

  TarnelResult<Mask> of(TarnelResult<Mask> source_result) const {
    if (!source_result.ok()) return source_result;
    return mask.get_or_init([&] { return source_result->slice(start, end); });
  }
};

namespace {

// A mask of another length than announced would hand readers rows that are
// not theirs. The computations read what files hold, so it fails every
// waiter rather than stopping the program.
asio::awaitable<TarnelResult<Mask>> checked_len(uint64_t len, asio::awaitable<TarnelResult<Mask>> work) {
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await std::move(work));
  if (mask.len() != len)
    co_return TarnelError::other(fmt::format(
        "MaskFuture created with future that returned mask of incorrect length (expected {}, got {})", len, mask.len()));
  co_return mask;
}

}  // namespace

MaskFuture MaskFuture::ready(Mask mask) {
  const uint64_t len = mask.len();
  return MaskFuture(SharedFuture<Mask>::ready(std::move(mask)), len);
}

MaskFuture MaskFuture::lazy(const TarnelSession& session, uint64_t len,
                                        asio::awaitable<TarnelResult<Mask>> work) {
  return MaskFuture(SharedFuture<Mask>(runtime_handle(session), checked_len(len, std::move(work))), len);
}

MaskFuture MaskFuture::slice(uint64_t start, uint64_t end) const {
  if (start == 0 && end == len_) return *this;
  const uint64_t len = end < start ? 0 : end - start;
  return MaskFuture(std::make_shared<const Slice>(*this, start, end), len);
}

// Parameters by value: the coroutine may outlive the future it came from.
asio::awaitable<TarnelResult<Mask>> MaskFuture::get_slice(std::shared_ptr<const Slice> slice) {
  TarnelResult<Mask> source = co_await slice->source.get();
  co_return slice->of(std::move(source));
}

asio::awaitable<TarnelResult<Mask>> MaskFuture::get() const {
  if (const auto* slice = std::get_if<std::shared_ptr<const Slice>>(&computation_)) return get_slice(*slice);
  return std::get<SharedFuture<Mask>>(computation_).get();
}

std::optional<TarnelResult<Mask>> MaskFuture::poll() const {
  if (const auto* slice = std::get_if<std::shared_ptr<const Slice>>(&computation_)) {
    std::optional<TarnelResult<Mask>> source = (*slice)->source.poll();
    if (!source) return std::nullopt;
    return (*slice)->of(std::move(*source));
  }
  return std::get<SharedFuture<Mask>>(computation_).poll();
}

void MaskFuture::start() const {
  if (const auto* slice = std::get_if<std::shared_ptr<const Slice>>(&computation_)) {
    (*slice)->source.start();
  } else {
    std::get<SharedFuture<Mask>>(computation_).start();
  }
}

}  // namespace tarnel
