#pragma once
// The reads of one opened file as the read driver sees them: one requested
// segment read (`ReadRequest`), a merged read serving several of them
// (`CoalescedRequest`), what the driver hands to the file's I/O loop
// (`IoRequest`), and the events by which requesters keep the driver informed
// (`ReadEvent`).

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "tarnel/buffer/alignment.hpp"
#include "tarnel/buffer/buffer_handle.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

// The requester's end of one read: whether it still waits, and where its
// answer goes. The segment source implements it over a one-shot channel.
class ReadCallback {
 public:
  virtual ~ReadCallback() = default;
  // The requester went away; the answer would be dropped.
  virtual bool is_closed() const = 0;
  // Delivers the answer; false when the requester is gone and it was dropped.
  virtual bool resolve(TarnelResult<BufferHandle> result) = 0;
};

struct ReadRequest {
  std::unique_ptr<ReadCallback> callback;
  uint64_t id = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  Alignment alignment{};

  bool is_closed() const { return callback == nullptr || callback->is_closed(); }
  // Answers the requester; consumes the request.
  void resolve(TarnelResult<BufferHandle> result) &&;

  // ReadRequest { id: 1, offset: 2, length: 3, alignment: Alignment(8), is_closed: false }
  void fmt_debug(DebugWriter& w) const;
};

struct CoalescedRequest {
  std::vector<ReadRequest> requests;  // by ascending offset
  uint64_t start = 0;
  uint64_t end = 0;
  Alignment alignment{};

  // Checks start <= end and that every request lies within start..end.
  static TarnelResult<CoalescedRequest> try_new(std::vector<ReadRequest> requests, uint64_t start, uint64_t end,
                                                Alignment alignment);

  // CoalescedRequest { #: 2, length: 100, range: 0..100, alignment: Alignment(1) }
  void fmt_debug(DebugWriter& w) const;
};

class IoRequest {
 public:
  explicit IoRequest(ReadRequest single) : repr_(std::move(single)) {}
  explicit IoRequest(CoalescedRequest coalesced) : repr_(std::move(coalesced)) {}

  bool is_single() const { return std::holds_alternative<ReadRequest>(repr_); }
  const ReadRequest* as_single() const { return std::get_if<ReadRequest>(&repr_); }
  const CoalescedRequest* as_coalesced() const { return std::get_if<CoalescedRequest>(&repr_); }

  uint64_t offset() const;
  uint64_t len() const;
  Alignment alignment() const;

  // Answers every request from the result of the whole read: a merged read
  // is sliced into one buffer per request with the request's alignment; an
  // error reaches each request as a shared error.
  void resolve(TarnelResult<BufferHandle> result) &&;

  // IoRequest(Single(ReadRequest { ... }))
  void fmt_debug(DebugWriter& w) const;

 private:
  std::variant<ReadRequest, CoalescedRequest> repr_;
};

struct ReadEvent {
  enum class Kind : uint8_t { Request = 0, Polled = 1, Dropped = 2 };
  Kind kind = Kind::Request;
  uint64_t id = 0;      // Polled, Dropped
  ReadRequest request;  // Request

  static ReadEvent make_request(ReadRequest r) {
    const uint64_t id = r.id;
    return {Kind::Request, id, std::move(r)};
  }
  static ReadEvent polled(uint64_t id) { return {Kind::Polled, id, {}}; }
  static ReadEvent dropped(uint64_t id) { return {Kind::Dropped, id, {}}; }

  // Request(ReadRequest { .. }), Polled(3), Dropped(3)
  void fmt_debug(DebugWriter& w) const;
};

}  // namespace tarnel
