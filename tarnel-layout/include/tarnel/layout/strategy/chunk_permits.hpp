#pragma once
// A count of chunks a stream may hold at once. A chunk is counted from the
// moment its holder asks the input for it (so the chunk being pulled counts
// too) until it is handed on; whoever would pull beyond the count waits.

#include <cstddef>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include <tarnel/io/channel.hpp>

namespace tarnel {

class ChunkPermits {
 public:
  // `count` is at least 1.
  explicit ChunkPermits(std::size_t count) : ChunkPermits(channel<std::monostate>(count == 0 ? 1 : count)) {}

  // The side that pulls: waits until a chunk may be taken; false once the
  // side that hands chunks on is gone.
  class Taker {
   public:
    asio::awaitable<bool> acquire() {
      const bool sent = co_await tx_.send(std::monostate{});
      co_return sent;
    }
    // A chunk if one may be taken now; never waits.
    bool try_acquire() {
      std::monostate permit;
      return tx_.try_send(std::move(permit)) == TrySend::Sent;
    }

   private:
    friend class ChunkPermits;
    explicit Taker(Sender<std::monostate> tx) : tx_(std::move(tx)) {}
    Sender<std::monostate> tx_;
  };

  // For the pulling side; it may outlive this count (its waits then fail).
  Taker taker() const { return Taker(tx_); }
  // One held chunk was handed on (or given up).
  void release() { (void)rx_.try_recv(); }

 private:
  explicit ChunkPermits(std::pair<Sender<std::monostate>, Receiver<std::monostate>> ends)
      : tx_(std::move(ends.first)), rx_(std::move(ends.second)) {}
  Sender<std::monostate> tx_;
  Receiver<std::monostate> rx_;
};

}  // namespace tarnel
