#pragma once
// The read driver of one opened file: it keeps the requested segment reads
// and, each time the file's I/O loop asks for work, hands out one read. With
// a coalescing window that read covers the oldest polled request and every
// other request (polled or not) close enough to it; without one it is the
// oldest polled request alone. Requests whose requester went away are
// dropped unread. Owned and driven by the I/O loop alone.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "tarnel/file/read/request.hpp"
#include "tarnel/io/read_at.hpp"
#include "tarnel/metrics/metrics.hpp"

namespace tarnel {

struct RequestMetrics {
  std::shared_ptr<Counter> individual;      // "io.requests.individual"
  std::shared_ptr<Counter> coalesced;       // "io.requests.coalesced"
  std::shared_ptr<Histogram> num_coalesced;  // "io.requests.coalesced.num_coalesced"

  static RequestMetrics create(MetricsRegistry& registry, const std::vector<Tag>& labels);
};

class ReadDriver {
 public:
  // `alignment` is the largest alignment of the file's segments (at least 1):
  // every merged read starts at a multiple of it.
  ReadDriver(std::optional<CoalesceWindow> window, RequestMetrics metrics, Alignment alignment)
      : window_(window), metrics_(std::move(metrics)), alignment_(alignment) {}

  void handle_event(ReadEvent event);
  // The next read to issue, or none while no polled request waits.
  std::optional<IoRequest> next_io_request();

  bool has_polled_requests() const { return !polled_.empty(); }
  size_t pending_requests() const { return by_offset_.size(); }

 private:
  std::optional<ReadRequest> next_polled_request();
  IoRequest coalesce(ReadRequest seed, CoalesceWindow window);

  std::optional<CoalesceWindow> window_;
  RequestMetrics metrics_;
  Alignment alignment_;
  std::map<uint64_t, ReadRequest> requests_;  // registered, not yet polled
  std::map<uint64_t, ReadRequest> polled_;
  std::set<std::pair<uint64_t, uint64_t>> by_offset_;  // (offset, id) of both maps
};

}  // namespace tarnel
