#pragma once
// Opening a file: one read of its end (the last 65535 bytes, or the whole
// file when shorter), at most one further read when the footer reaches
// further back, then the segment read path: the segments the opening read
// holds are served from memory, every other one through the file's I/O loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "tarnel/file/footer/file_layout.hpp"
#include "tarnel/file/open/tarnel_file.hpp"
#include "tarnel/file/segments/preloaded_cache.hpp"
#include "tarnel/io/read_at.hpp"
#include "tarnel/metrics/metrics.hpp"

namespace tarnel {

inline constexpr uint64_t MIN_INITIAL_READ_SIZE = 65535;

using MetricLabel = Tag;

class TarnelOpenOptions {
 public:
  explicit TarnelOpenOptions(TarnelSession session) : session_(std::move(session)) {}

  TarnelOpenOptions with_file_size(uint64_t size) && {
    file_size_ = size;
    return std::move(*this);
  }
  TarnelOpenOptions with_dtype(DType dtype) && {
    dtype_ = std::move(dtype);
    return std::move(*this);
  }
  // An already decoded end: the open reads nothing.
  TarnelOpenOptions with_footer(FileLayout footer) && {
    dtype_ = footer.dtype();
    footer_ = std::move(footer);
    return std::move(*this);
  }
  TarnelOpenOptions with_labels(std::vector<MetricLabel> labels) && {
    labels_.insert(labels_.end(), labels.begin(), labels.end());
    return std::move(*this);
  }
  TarnelOpenOptions with_metrics(std::shared_ptr<MetricsRegistry> metrics) && {
    metrics_ = std::move(metrics);
    return std::move(*this);
  }
  TarnelOpenOptions with_segment_cache(SegmentCacheRef cache) && {
    segment_cache_ = std::move(cache);
    return std::move(*this);
  }
  TarnelOpenOptions with_initial_read_size(uint64_t size) && {
    initial_read_size_ = size;
    return std::move(*this);
  }
  TarnelOpenOptions with_shared_layout_reader() && {
    shared_layout_reader_ = true;
    return std::move(*this);
  }

  // A local file (a regular file only).
  asio::awaitable<TarnelResult<TarnelFile>> open_path(std::string path) &&;
  // Any byte source.
  asio::awaitable<TarnelResult<TarnelFile>> open(TarnelReadAtRef source) &&;

  // The decoded end of the file behind `source`; seeds the initial-read
  // segment map with every segment the reads hold.
  asio::awaitable<TarnelResult<FileLayout>> read_footer(const TarnelReadAt& source);

 private:
  TarnelSession session_;
  std::optional<DType> dtype_;
  std::optional<uint64_t> file_size_;
  std::optional<FileLayout> footer_;
  std::optional<SegmentCacheRef> segment_cache_;
  uint64_t initial_read_size_ = MIN_INITIAL_READ_SIZE;
  InitialReadSegmentsRef initial_read_segments_ = std::make_shared<InitialReadSegments>();
  bool segments_in_memory_ = false;  // the reads of the end held every segment
  std::shared_ptr<MetricsRegistry> metrics_;
  std::vector<MetricLabel> labels_;
  bool shared_layout_reader_ = false;
};

}  // namespace tarnel
