/*
 * Defines how reads are described, checked and answered. A ReadRequest answers one requester
 * through its callback; an IoRequest holds either one such request or a CoalescedRequest covering
 * several. When an IoRequest is resolved, a single request gets the result directly, while a
 * merged one is cut into slices, or its error is shared among all its requests.
 */
#include "tarnel/file/read/request.hpp"

#include <fmt/format.h>
#include <tarnel/compressor/trace.hpp>

namespace tarnel {

void ReadRequest::resolve(TarnelResult<BufferHandle> result) && {
  // A requester that went away drops the answer; nothing else to do.
  if (callback != nullptr && !callback->resolve(std::move(result))) {
    compressor::trace::event("tarnel_file::read::request", compressor::trace::Level::Trace, [&] {
      return compressor::trace::Fields{
          {"message", fmt::format("ReadRequest {} dropped before resolving: {}", id, "the receiver is gone")}};
    });
  }
  // Releasing the callback ends this request's link to its requester, whether or not the answer
  // was taken.
  callback.reset();
}

void ReadEvent::fmt_debug(DebugWriter& w) const {
  switch (kind) {
    case Kind::Request: w.tuple("Request").field(request).finish(); return;
    case Kind::Polled: w.tuple("Polled").field(id).finish(); return;
    case Kind::Dropped: w.tuple("Dropped").field(id).finish(); return;
  }
}

void ReadRequest::fmt_debug(DebugWriter& w) const {
  w.record("ReadRequest")
      .field("id", id)
      .field("offset", offset)
      .field("length", length)
      .field("alignment", alignment)
      .field("is_closed", is_closed())
      .finish();
}

// Checks that the range covers each sub-request in full. IoRequest::resolve relies on this when it
// subtracts the range's start from a request's offset, which would otherwise wrap.
TarnelResult<CoalescedRequest> CoalescedRequest::try_new(std::vector<ReadRequest> requests, uint64_t start,
                                                         uint64_t end, Alignment alignment) {
  if (start > end) {
    return TarnelError::other(
        fmt::format("CoalescedRequest: range.start, {}, must be less than or equal to range.end, {}.", start, end));
  }
  for (const ReadRequest& r : requests) {
    if (r.offset < start) {
      return TarnelError::other(
          fmt::format("CoalescedRequest: sub-request for length {} at file offset {} precedes coalesced range: {}..{}. {}",
                      r.length, r.offset, start, end, to_debug_string(r)));
    }
    // Clamped in the same way as in the driver, so that an end past UINT64_MAX does not wrap to a
    // small number and pass the check below.
    const uint64_t r_end = r.offset + r.length < r.offset ? UINT64_MAX : r.offset + r.length;
    if (r_end > end) {
      return TarnelError::other(
          fmt::format("CoalescedRequest: sub-request for length {} at file offset {} exceeds the coalesced range: {}..{}. {}",
                      r.length, r.offset, start, end, to_debug_string(r)));
    }
  }
  return CoalescedRequest{std::move(requests), start, end, alignment};
}

void CoalescedRequest::fmt_debug(DebugWriter& w) const {
  w.record("CoalescedRequest")
      .field("#", requests.size())
      .field("length", end - start)
      .field_with("range", [&](DebugWriter& out) { out.write(fmt::format("{}..{}", start, end)); })
      .field("alignment", alignment)
      .finish();
}

uint64_t IoRequest::offset() const {
  if (const auto* s = as_single()) return s->offset;
  return as_coalesced()->start;
}

uint64_t IoRequest::len() const {
  if (const auto* s = as_single()) return s->length;
  const auto* c = as_coalesced();
  return c->end > c->start ? c->end - c->start : 0;
}

// A merged read uses the alignment the driver was built with; the alignments of the individual
// requests are applied when the result is sliced.
Alignment IoRequest::alignment() const {
  if (const auto* s = as_single()) return s->alignment;
  return as_coalesced()->alignment;
}

void IoRequest::resolve(TarnelResult<BufferHandle> result) && {
  if (auto* single = std::get_if<ReadRequest>(&repr_)) {
    std::move(*single).resolve(std::move(result));
    return;
  }
  CoalescedRequest& merged = std::get<CoalescedRequest>(repr_);
  // The merged buffer needs no particular alignment, because each slice is aligned separately
  // below. This step can fail itself, so it comes before the error branch.
  if (result.ok()) result = std::move(result).value().ensure_aligned(Alignment(1));
  if (!result.ok()) {
    // One failure has to reach several requesters, so it is wrapped once and each of them gets an
    // error made from the shared one.
    const SharedError shared(std::move(result).take_error());
    for (ReadRequest& r : merged.requests) std::move(r).resolve(TarnelError::from_shared(shared));
    return;
  }
  const BufferHandle whole = std::move(result).value();
  for (ReadRequest& r : merged.requests) {
    // Turns a file offset into a position in the merged buffer: with a start of 96, a request at
    // 100 for 50 bytes gets the slice 4..54.
    const uint64_t from = r.offset - merged.start;
    BufferHandle part = whole.slice(from, from + r.length);
    const Alignment alignment = r.alignment;
    // A slice can begin at any position in the merged buffer, so each requester's own alignment is
    // enforced here. If that fails, only this requester sees the error.
    std::move(r).resolve(std::move(part).ensure_aligned(alignment));
  }
}

void IoRequest::fmt_debug(DebugWriter& w) const {
  if (const auto* s = as_single()) {
    w.tuple("IoRequest").field_with([&](DebugWriter& out) { out.tuple("Single").field(*s).finish(); }).finish();
  } else {
    w.tuple("IoRequest")
        .field_with([&](DebugWriter& out) { out.tuple("Coalesced").field(*as_coalesced()).finish(); })
        .finish();
  }
}

}  // namespace tarnel
