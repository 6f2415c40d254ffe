#pragma once
// The I/O loop of an opened file: one task that owns the file's read driver.
// Requesters reach it only through its message channel. Each turn it takes
// every message already queued (so that requests arriving together can be
// merged), then starts reads while fewer than the byte source's concurrency
// are in flight. A finished read answers its requesters itself and tells the
// loop. The loop ends once every requester is gone and no read is in flight.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "tarnel/file/read/driver.hpp"
#include "tarnel/io/channel.hpp"
#include "tarnel/io/runtime.hpp"

namespace tarnel {

struct ReadDone {};
struct RequestersGone {};
using IoLoopMessage = std::variant<ReadEvent, ReadDone, RequestersGone>;

// The requesters' end of the loop's channel, shared by the segment source and
// every pending read. When the last holder lets go the loop is told so: a
// leaked copy of the channel (the loop's own) never keeps it running.
class IoLoopChannel {
 public:
  explicit IoLoopChannel(Sender<IoLoopMessage> sender) : sender_(std::move(sender)) {}
  IoLoopChannel(const IoLoopChannel&) = delete;
  IoLoopChannel& operator=(const IoLoopChannel&) = delete;
  ~IoLoopChannel() { send(RequestersGone{}); }

  // Never waits (the channel is unbounded); false once the loop is gone.
  bool send(IoLoopMessage message) { return sender_.try_send(std::move(message)) == TrySend::Sent; }

 private:
  Sender<IoLoopMessage> sender_;
};

namespace io_loop_detail {

template <class SourcePtr>
asio::awaitable<void> run_read(IoRequest io, SourcePtr source, Sender<IoLoopMessage> done) {
  const uint64_t expected = io.len();
  // NOLINTNEXTLINE(bugprone-use-after-move): clang-tidy 14 takes the move below as unsequenced with this co_await
  TarnelResult<BufferHandle> result = co_await source->read_at(io.offset(), expected, io.alignment());
  if (result.ok() && result.value().len() != expected) {
    result = TarnelError::other(fmt::format("FileSegmentSource: expected buffer of length {} but received {}. {}",
                                            expected, result.value().len(), to_debug_string(io)));
  }
  std::move(io).resolve(std::move(result));
  done.try_send(IoLoopMessage{ReadDone{}});
}

}  // namespace io_loop_detail

// `SourcePtr` points to a byte source with `read_at(offset, length,
// alignment)` returning `asio::awaitable<TarnelResult<BufferHandle>>`.
template <class SourcePtr>
asio::awaitable<void> run_io_loop(ReadDriver driver, Receiver<IoLoopMessage> messages, Sender<IoLoopMessage> done,
                                  SourcePtr source, uint64_t concurrency, RuntimeHandle handle) {
  uint64_t in_flight = 0;
  bool requesters_gone = false;
  auto handle_message = [&](IoLoopMessage message) {
    if (auto* event = std::get_if<ReadEvent>(&message)) {
      driver.handle_event(std::move(*event));
    } else if (std::holds_alternative<ReadDone>(message)) {
      --in_flight;
    } else {
      requesters_gone = true;
    }
  };
  for (;;) {
    // The loop holds a sender itself, so the channel never ends under it.
    std::optional<IoLoopMessage> first = co_await messages.recv();
    if (!first) co_return;
    handle_message(std::move(*first));
    while (auto more = messages.try_recv()) handle_message(std::move(*more));
    while (in_flight < concurrency) {
      std::optional<IoRequest> io = driver.next_io_request();
      if (!io) break;
      ++in_flight;
      handle.spawn(io_loop_detail::run_read(std::move(*io), source, done)).detach();
    }
    if (requesters_gone && in_flight == 0) co_return;
  }
}

}  // namespace tarnel
