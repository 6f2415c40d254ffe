#pragma once
// The segment sources of an opened file. `FileSegmentSource` turns each
// segment request into a read request of the file's I/O loop; the returned
// awaitable is lazy: the request is registered at once (so it may ride along
// in a read started for a neighbour) but only starts a read of its own when
// awaited, and abandoning it withdraws it. Ranges of a segment are read
// straight from the byte source when awaited, all of one request together:
// such reads are small and many, and merging them into others would read
// what they are meant to skip. A byte source that reads in place (a local
// file: `TarnelReadAt::reads_in_place`) has each segment read the same way,
// on the thread that awaits it, with no trip through the I/O loop: merging
// saves little over the page cache, and the loop's hand-offs cost several
// thread wakes per read (a filtered sum over 30M rows took half again as
// long through it). `DedupSegmentSource` shares one
// read among concurrent requests of the same segment: the first request
// registers the read (so it may still ride along in a neighbour's), and the
// read runs as one shared computation that every request of the segment
// awaits while any of them is alive; a request abandoned meanwhile leaves
// it running for the others.

#include <atomic>
#include <functional>
#include <span>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnel/file/footer/format.hpp"
#include "tarnel/file/segments/io_loop.hpp"
#include "tarnel/io/sharded_map.hpp"
#include "tarnel/io/shared_future.hpp"
#include "tarnel/layout/segments/segment_source.hpp"

namespace tarnel {

class FileSegmentSource final : public SegmentSource {
 public:
  // Spawns the file's I/O loop over `source` (detached: it ends by itself
  // once this source and every pending request are gone). `source` must
  // offer `read_at`, `concurrency`, `coalesce_window` and `uri`; a byte
  // source reporting concurrency 0 stops the program.
  template <class SourcePtr>
  static std::shared_ptr<FileSegmentSource> open(std::shared_ptr<const std::vector<SegmentSpec>> segments,
                                                 SourcePtr source, RuntimeHandle handle, RequestMetrics metrics);

  SegmentFuture request(SegmentId id) override;
  // A read of just the range, merged with no other read.
  SegmentFuture request_range(SegmentId id, uint64_t offset, uint64_t length) override;
  SegmentRangesFuture request_ranges(SegmentId id, std::vector<ReadRange> ranges) override;
  std::optional<uint64_t> segment_len(SegmentId id) const override;

 private:
  // Reads the ranges of the file when awaited.
  using DirectRead = std::function<SegmentRangesFuture(std::vector<ReadRange> ranges, Alignment alignment)>;

  FileSegmentSource(std::shared_ptr<const std::vector<SegmentSpec>> segments, std::shared_ptr<IoLoopChannel> channel,
                    DirectRead direct)
      : segments_(std::move(segments)), channel_(std::move(channel)), direct_(std::move(direct)) {}
  template <class SourcePtr>
  static SegmentRangesFuture read_direct(SourcePtr source, std::vector<ReadRange> ranges, Alignment alignment);
  static TarnelResult<void> check_lengths(std::span<const ReadRange> ranges, std::span<const BufferHandle> bytes);
  static SegmentFuture first_of(SegmentRangesFuture ranges);
  static ReadDriver make_driver(const std::vector<SegmentSpec>& segments, std::optional<CoalesceWindow> window,
                                RequestMetrics metrics);
  [[noreturn]] static void stop_zero_concurrency(std::string_view uri);

  std::shared_ptr<const std::vector<SegmentSpec>> segments_;
  std::shared_ptr<IoLoopChannel> channel_;  // none for a source that reads in place: `direct_` reads all
  DirectRead direct_;
  std::atomic<uint64_t> next_id_{0};
};

class DedupSegmentSource final : public SegmentSource {
 public:
  // The shared reads run on `handle`'s runtime.
  DedupSegmentSource(std::shared_ptr<SegmentSource> source, RuntimeHandle handle)
      : source_(std::move(source)), handle_(std::move(handle)) {}

  SegmentFuture request(SegmentId id) override;
  // Not shared: ranges of a segment rarely repeat at the same time.
  SegmentFuture request_range(SegmentId id, uint64_t offset, uint64_t length) override {
    return source_->request_range(id, offset, length);
  }
  SegmentRangesFuture request_ranges(SegmentId id, std::vector<ReadRange> ranges) override {
    return source_->request_ranges(id, std::move(ranges));
  }
  std::optional<uint64_t> segment_len(SegmentId id) const override { return source_->segment_len(id); }

 private:
  std::shared_ptr<SegmentSource> source_;
  RuntimeHandle handle_;
  // Weak: a read nobody awaits any more is cancelled, and the next request
  // of its segment reads afresh.
  ShardedMap<SegmentId, WeakSharedFuture<BufferHandle>, std::hash<SegmentId>, 16> in_flight_;
};

template <class SourcePtr>
std::shared_ptr<FileSegmentSource> FileSegmentSource::open(std::shared_ptr<const std::vector<SegmentSpec>> segments,
                                                           SourcePtr source, RuntimeHandle handle,
                                                           RequestMetrics metrics) {
  const uint64_t concurrency = source->concurrency();
  if (concurrency == 0) stop_zero_concurrency(source->uri());
  DirectRead direct = [source](std::vector<ReadRange> ranges, Alignment alignment) {
    return read_direct(source, std::move(ranges), alignment);
  };
  if constexpr (requires { source->reads_in_place(); }) {
    if (source->reads_in_place()) {
      return std::shared_ptr<FileSegmentSource>(new FileSegmentSource(std::move(segments), nullptr, std::move(direct)));
    }
  }
  ReadDriver driver = make_driver(*segments, source->coalesce_window(), std::move(metrics));
  auto [tx, rx] = unbounded_channel<IoLoopMessage>();
  auto channel = std::make_shared<IoLoopChannel>(tx);
  handle.spawn(run_io_loop(std::move(driver), std::move(rx), std::move(tx), std::move(source), concurrency, handle))
      .detach();
  return std::shared_ptr<FileSegmentSource>(new FileSegmentSource(std::move(segments), std::move(channel), std::move(direct)));
}

template <class SourcePtr>
SegmentRangesFuture FileSegmentSource::read_direct(SourcePtr source, std::vector<ReadRange> ranges,
                                                   Alignment alignment) {
  std::vector<BufferHandle> bytes;
  if constexpr (requires { source->read_ranges(ranges, Alignment(1)); }) {
    std::vector<ReadRange> asked = ranges;
    TN_CO_ASSIGN_OR_RETURN(bytes, co_await source->read_ranges(std::move(asked), alignment));
  } else {
    for (const ReadRange& r : ranges) {
      TN_CO_ASSIGN_OR_RETURN(BufferHandle piece, co_await source->read_at(r.offset, r.length, alignment));
      bytes.push_back(std::move(piece));
    }
  }
  TN_CO_TRY(check_lengths(ranges, bytes));
  co_return bytes;
}

}  // namespace tarnel
