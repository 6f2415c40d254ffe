#pragma once
// `TarnelReadAt`: a random-access byte source (a local file, an object).
//
// - `uri()` names the source in messages.
// - `coalesce_window()`: how close (`max_gap`) two reads must lie, and how
//   large (`max_size`) a merged read may grow, for a reader to merge them;
//   none means never merge.
// - `concurrency()`: how many `read_at` calls a caller may keep in flight
//   (at least 1).
// - `size()`: the total length in bytes.
// - `read_at(offset, length, alignment)`: exactly the bytes
//   [offset, offset + length) in a host buffer whose first byte lies on a
//   multiple of `alignment` and that records `alignment`. A range that
//   reaches past the end is an error (kind Io, "failed to fill whole
//   buffer"), never a short buffer. The returned awaitable may be dropped at
//   any time; blocking work runs on the runtime's blocking pool.
// - `read_ranges(ranges, alignment)`: `read_at` of every range, answered in
//   order; the first error fails them all. A source that can serve many
//   small reads at once (a local file: one job of the blocking pool) does.
// - `reads_in_place()`: whether `read_ranges` reads on the thread that awaits
//   it, without a hand-off: a local file's positional reads, which copy from
//   the page cache or wait on a local disk, as a reader of the file in its
//   own thread would. A segment source then reads each segment when it is
//   awaited instead of through the file's I/O loop, whose merging and
//   hand-offs cost more than such a read.
// Sources are shared (`TarnelReadAtRef`) and serve concurrent reads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <tarnel/buffer/alignment.hpp>
#include <tarnel/buffer/buffer_handle.hpp>
#include <tarnel/error/error.hpp>

namespace tarnel {

struct CoalesceWindow {
  uint64_t max_gap = 0;
  uint64_t max_size = 0;
  friend bool operator==(const CoalesceWindow&, const CoalesceWindow&) = default;
};

// One range of `read_ranges`.
struct ReadRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  friend bool operator==(const ReadRange&, const ReadRange&) = default;
};

class TarnelReadAt {
 public:
  virtual ~TarnelReadAt() = default;
  virtual std::string_view uri() const = 0;
  virtual std::optional<CoalesceWindow> coalesce_window() const = 0;
  virtual std::size_t concurrency() const = 0;
  virtual asio::awaitable<TarnelResult<uint64_t>> size() const = 0;
  virtual asio::awaitable<TarnelResult<BufferHandle>> read_at(uint64_t offset, uint64_t length,
                                                              Alignment alignment) const = 0;
  virtual bool reads_in_place() const { return false; }
  // By default one `read_at` after another.
  virtual asio::awaitable<TarnelResult<std::vector<BufferHandle>>> read_ranges(std::vector<ReadRange> ranges,
                                                                               Alignment alignment) const;
};

using TarnelReadAtRef = std::shared_ptr<const TarnelReadAt>;

// The error of a range that reaches past the end of its source.
TarnelError failed_to_fill_whole_buffer();

}  // namespace tarnel
