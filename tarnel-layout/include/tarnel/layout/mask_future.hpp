#pragma once
// Futures of reader answers.
//
// `MaskFuture`: a row mask of known length still being computed. Lazy:
// the computation starts on the first await and never when nobody awaits, so
// a filter over rows that pruning removed costs no I/O. Clones share one
// computation; every awaiter receives the same mask or the same (shared)
// error. A slice is a computation of its own that waits for its source and
// cuts the source's mask once for all its handles.
//
// `ArrayFuture`: a projection's array, with one consumer.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include <asio/awaitable.hpp>

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/io/shared_future.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/session/session.hpp>

namespace tarnel {

using ArrayFuture = asio::awaitable<TarnelResult<ArrayRef>>;

class MaskFuture {
 public:
  static MaskFuture ready(Mask mask);
  static MaskFuture new_true(uint64_t len) { return ready(Mask::new_true(len)); }
  // `work` runs on the session's runtime at the first await; a mask of
  // another length than `len` becomes an error.
  static MaskFuture lazy(const TarnelSession& session, uint64_t len, asio::awaitable<TarnelResult<Mask>> work);

  uint64_t len() const { return len_; }
  // Rows [start, end) of this future's mask: length end - start, 0 when
  // end < start. Starts nothing; the range is checked against the mask when
  // the slice is computed (`Mask::slice`), and the source's errors pass
  // through unchanged.
  MaskFuture slice(uint64_t start, uint64_t end) const;

  asio::awaitable<TarnelResult<Mask>> get() const;
  // The mask or error once computed, without waiting: a slice's is known as
  // soon as its source's is.
  std::optional<TarnelResult<Mask>> poll() const;
  // Starts the computation without waiting for it, so several can run at once.
  void start() const;

 private:
  struct Slice;
  MaskFuture(std::variant<SharedFuture<Mask>, std::shared_ptr<const Slice>> computation, uint64_t len)
      : computation_(std::move(computation)), len_(len) {}
  static asio::awaitable<TarnelResult<Mask>> get_slice(std::shared_ptr<const Slice> slice);

  std::variant<SharedFuture<Mask>, std::shared_ptr<const Slice>> computation_;
  uint64_t len_;
};

}  // namespace tarnel
