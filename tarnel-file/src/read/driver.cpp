/*
 * Chooses which pending read to issue next and merges nearby ones into a single request. Events
 * move a request from requests_ (registered) to polled_ (someone is waiting for it), while
 * by_offset_ indexes both by file position. next_io_request starts from a polled request; with a
 * window set, coalesce then widens the range over neighbours from either map. A request that is
 * only registered thus never starts a read, but can ride along in one.
 */
#include "tarnel/file/read/driver.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <tarnel/utils/trace.hpp>

#include "tarnel/error/stop.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kTarget = "tarnel_file::read::driver";

// Debug forms are written only for a receiver that asks for this level.
void trace_request(std::string_view message, const ReadRequest& r) {
  trace::event(kTarget, trace::Level::Trace,
               [&] { return trace::Fields{{"message", message}, {"req", to_debug_string(r)}}; });
}

// Unsigned addition wraps, and a sum smaller than an operand reveals it: UINT64_MAX - 1 plus 5
// wraps to 3, so UINT64_MAX is returned.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

RequestMetrics RequestMetrics::create(MetricsRegistry& registry, const std::vector<Tag>& labels) {
  RequestMetrics m;
  m.individual = registry.counter(MetricText::static_text("io.requests.individual"), labels);
  m.coalesced = registry.counter(MetricText::static_text("io.requests.coalesced"), labels);
  m.num_coalesced = registry.histogram(MetricText::static_text("io.requests.coalesced.num_coalesced"), labels);
  return m;
}

void ReadDriver::handle_event(ReadEvent event) {
  trace::event(kTarget, trace::Level::Trace,
               [&] { return trace::Fields{{"message", "Received ReadEvent"}, {"event", to_debug_string(event)}}; });
  switch (event.kind) {
    case ReadEvent::Kind::Request: {
      ReadRequest r = std::move(event.request);
      if (r.is_closed()) {
        trace_request("ReadRequest dropped before registration", r);
        return;
      }
      // The id is part of the key so that several requests at the same offset can all be indexed.
      by_offset_.emplace(r.offset, r.id);
      const uint64_t id = r.id;
      requests_.insert_or_assign(id, std::move(r));
      return;
    }
    case ReadEvent::Kind::Polled: {
      auto it = requests_.find(event.id);
      if (it == requests_.end()) return;  // already read or dropped
      ReadRequest r = std::move(it->second);
      requests_.erase(it);
      if (r.is_closed()) {
        by_offset_.erase({r.offset, r.id});
        trace_request("ReadRequest dropped before poll", r);
        return;
      }
      // The by_offset_ entry stays, since a polled request can still be merged into another one's
      // read.
      polled_.insert_or_assign(event.id, std::move(r));
      return;
    }
    case ReadEvent::Kind::Dropped: {
      // The request may be in either map, or in neither if it was already issued; in that case the
      // event has no effect.
      for (auto* map : {&requests_, &polled_}) {
        auto it = map->find(event.id);
        if (it == map->end()) continue;
        by_offset_.erase({it->second.offset, it->second.id});
        trace_request(map == &requests_ ? "ReadRequest dropped before poll" : "ReadRequest dropped after poll",
                      it->second);
        map->erase(it);
      }
      return;
    }
  }
}

std::optional<ReadRequest> ReadDriver::next_polled_request() {
  while (!polled_.empty()) {
    auto it = polled_.begin();
    ReadRequest r = std::move(it->second);
    polled_.erase(it);
    // Unindexed before the closed check, so a cancelled request leaves nothing behind for coalesce
    // to find.
    by_offset_.erase({r.offset, r.id});
    if (!r.is_closed()) return r;
    trace::event(kTarget, trace::Level::Trace, [] { return trace::Fields{{"message", "Dropping canceled request"}}; });
  }
  return std::nullopt;
}

std::optional<IoRequest> ReadDriver::next_io_request() {
  std::optional<ReadRequest> seed = next_polled_request();
  if (!seed) return std::nullopt;
  if (!window_) {
    metrics_.individual->inc();
    return IoRequest(std::move(*seed));
  }
  return coalesce(std::move(*seed), *window_);
}

IoRequest ReadDriver::coalesce(ReadRequest seed, CoalesceWindow window) {
  const uint64_t a = alignment_.bytes();
  uint64_t start = seed.offset;
  uint64_t end = saturating_add(seed.offset, seed.length);
  std::vector<ReadRequest> merged;
  merged.push_back(std::move(seed));
  std::set<uint64_t> seen;
  std::vector<std::pair<uint64_t, uint64_t>> to_remove;

  auto take = [&](uint64_t id) -> ReadRequest* {
    if (auto it = polled_.find(id); it != polled_.end()) return &it->second;
    if (auto it = requests_.find(id); it != requests_.end()) return &it->second;
    tarnel_stop("Missing request in requests_by_offset");
  };

  // Each accepted request widens the range and may bring others into reach, so the scan repeats
  // until a pass adds nothing. With max_gap 10 and a seed of 100..200, the first pass looks up to
  // 210 and takes 205..300; the second looks up to 310 and can take 305..400.
  for (bool changed = true; changed;) {
    changed = false;
    const uint64_t lower = saturating_sub(start, window.max_gap);
    const uint64_t upper = saturating_add(end, window.max_gap);
    for (auto it = by_offset_.lower_bound({lower, 0}); it != by_offset_.end() && it->first <= upper; ++it) {
      const auto [offset, id] = *it;
      // Accepted requests stay indexed until the scans end although their contents have been moved
      // out, so later passes must skip them.
      if (seen.contains(id)) continue;
      ReadRequest* r = take(id);
      if (r->is_closed()) {
        seen.insert(id);
        to_remove.emplace_back(offset, id);
        continue;
      }
      const uint64_t r_end = saturating_add(offset, r->length);
      // Zero when the two ranges touch or overlap. Against 100..200, a request at 230..250 has a
      // gap of 30 and one at 50..80 a gap of 20.
      const uint64_t gap = offset > end ? offset - end : (r_end < start ? start - r_end : 0);
      if (gap > window.max_gap) continue;
      const uint64_t new_start = std::min(start, offset);
      const uint64_t new_end = std::max(end, r_end);
      // Counts the bytes added by rounding the start down too: with alignment 8, 100..200 counts
      // as 104 bytes. A candidate that does not fit is passed over, and a smaller one may still be
      // taken.
      if (new_end - new_start + new_start % a > window.max_size) continue;
      end = new_end;
      start = new_start;
      merged.push_back(std::move(*r));
      seen.insert(id);
      to_remove.emplace_back(offset, id);
      changed = true;
    }
  }
  // Removal waits until here because erasing during the scan would invalidate the iterator walking
  // by_offset_.
  for (const auto& key : to_remove) {
    by_offset_.erase(key);
    if (polled_.erase(key.second) == 0) requests_.erase(key.second);
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const ReadRequest& x, const ReadRequest& y) { return x.offset < y.offset; });
  // Rounds down to a multiple of the alignment, so 100 becomes 96 for alignment 8. The end is left
  // as it is.
  const uint64_t aligned_start = start - start % a;
  const size_t count = merged.size();
  trace::event(kTarget, trace::Level::Trace, [&] {
    return trace::Fields{{"message", fmt::format("Coalesced {} requests into range {}..{} (len={})", count,
                                                 aligned_start, end, end - aligned_start)}};
  });
  auto request = CoalescedRequest::try_new(std::move(merged), aligned_start, end, alignment_);
  // The range was widened over each merged request, so a failure here means broken logic in this
  // function and not bad input.
  if (!request.ok()) {
    tarnel_expect_err_failed("each request is correctly constructed and range.start <= range.end",
                             std::move(request).take_error());
  }
  // A seed that found no neighbours is still returned in coalesced form, with its start rounded
  // down, but is counted as individual.
  if (count == 1) {
    metrics_.individual->inc();
  } else {
    metrics_.coalesced->inc();
    metrics_.num_coalesced->update(static_cast<double>(count));
  }
  return IoRequest(std::move(request).value());
}

}  // namespace tarnel
