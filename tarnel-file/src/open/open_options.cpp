/*
 * Opens a file: finds its footer, then stacks the segment sources that later reads go through.
 * open uses a supplied footer or has read_footer load one from the end of the file, which also
 * seeds the preloaded segments with whatever those reads already brought in. The resulting stack
 * asks the cache first, then joins identical reads in flight, and only then reaches the file.
 */
#include "tarnel/file/open/open_options.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "tarnel/buffer/host_copy.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/file/footer/deserializer.hpp"
#include "tarnel/file/read/driver.hpp"
#include "tarnel/file/segments/caching_source.hpp"
#include "tarnel/file/segments/file_source.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/io/std_file.hpp"

namespace tarnel {
namespace {

// The bytes in host memory: a device's copy is awaited, a host buffer's are
// handed over as they are.
asio::awaitable<TarnelResult<ByteBuffer>> read_host(const TarnelReadAt& source, uint64_t offset, uint64_t length) {
  TN_CO_ASSIGN_OR_RETURN(BufferHandle read, co_await source.read_at(offset, length, Alignment(1)));
  TN_CO_ASSIGN_OR_RETURN(HostCopy copy, std::move(read).into_host_async());
  auto awaited = co_await std::move(copy).into_awaitable();
  co_return awaited;
}

}  // namespace

asio::awaitable<TarnelResult<FileLayout>> TarnelOpenOptions::read_footer(const TarnelReadAt& source) {
  uint64_t size = 0;
  if (file_size_) {
    size = *file_size_;
  } else {
    TN_CO_ASSIGN_OR_RETURN(size, co_await source.size());
  }
  // Capped at the file size, so the subtraction below cannot wrap; a file smaller than the wanted
  // read is fetched whole from offset 0.
  const uint64_t initial = std::min(size, std::max(initial_read_size_, MIN_INITIAL_READ_SIZE));
  TN_CO_ASSIGN_OR_RETURN(ByteBuffer tail, co_await read_host(source, size - initial, initial));
  FooterDeserializer deserializer(std::move(tail), session_);
  deserializer.with_size(size);
  if (dtype_) deserializer.with_dtype(*dtype_);
  // Each round either finishes or names an earlier range that the parser still needs. That range
  // is put in front of the bytes already held, so the held bytes keep ending at the end of the
  // file.
  for (;;) {
    TN_CO_ASSIGN_OR_RETURN(FooterStep step, deserializer.deserialize());
    if (auto* more = std::get_if<FooterReadMore>(&step)) {
      TN_CO_ASSIGN_OR_RETURN(ByteBuffer front, co_await read_host(source, more->offset, more->length));
      deserializer.prepend_data(front);
      continue;
    }
    if (std::holds_alternative<FooterFileSizeRequired>(step)) {
      tarnel_stop("internal error: entered unreachable code: We passed file_size above");
    }
    FileLayout layout = std::move(std::get<FileLayout>(step));
    const ByteBuffer& held = deserializer.held();
    // The held bytes end at the end of the file, which gives their start: with a size of 1000 and
    // 300 bytes held, they begin at offset 700.
    seed_initial_segments(*initial_read_segments_, size - held.len(), held, *layout.segment_specs);
    // Compares counts: true when the preload has as many entries as the footer lists segments.
    segments_in_memory_ = initial_read_segments_->segments.size() == layout.segment_specs->size();
    co_return layout;
  }
}

asio::awaitable<TarnelResult<TarnelFile>> TarnelOpenOptions::open_path(std::string path) && {
  TN_CO_ASSIGN_OR_RETURN(std::shared_ptr<LocalFileReadAt> source, LocalFileReadAt::open(path, session_));
  auto awaited = co_await std::move(*this).open(std::move(source));
  co_return awaited;
}

asio::awaitable<TarnelResult<TarnelFile>> TarnelOpenOptions::open(TarnelReadAtRef source) && {
  SegmentCacheRef fallback = segment_cache_ ? *segment_cache_ : std::make_shared<EmptySegmentCache>();
  std::shared_ptr<MetricsRegistry> registry = metrics_ ? metrics_ : metrics_registry(session_);
  FileLayout layout;
  // A supplied footer skips read_footer, so nothing is read from the source here and no segments
  // are seeded.
  if (footer_) {
    layout = std::move(*footer_);
  } else {
    TN_CO_ASSIGN_OR_RETURN(layout, co_await read_footer(*source));
  }

  // Moves the preloaded segments out of the options, so this has to come after read_footer, which
  // fills them.
  auto cache = MeteredSegmentCache::registered(
      std::make_shared<PreloadedSegmentCache>(std::move(fallback), std::move(initial_read_segments_)), *registry,
      labels_);
  RequestMetrics driver_metrics = RequestMetrics::create(*registry, labels_);

  const RuntimeHandle handle = runtime_handle(session_);
  // Takes ownership of the source, which read_footer borrowed above, and uses the segment specs
  // before the layout is moved into the file.
  auto file_source = FileSegmentSource::open(layout.segment_specs, std::move(source), handle, std::move(driver_metrics));
  auto dedup = std::make_shared<DedupSegmentSource>(std::move(file_source), handle);
  auto caching = std::make_shared<CachingSegmentSource>(std::move(cache), std::move(dedup));

  TarnelFile file(std::move(layout), std::move(caching), session_, segments_in_memory_);
  if (shared_layout_reader_) file = std::move(file).with_shared_layout_reader();
  co_return file;
}

}  // namespace tarnel
