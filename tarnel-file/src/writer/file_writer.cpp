#include "tarnel/file/writer/file_writer.hpp"

#include <algorithm>

#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/file/footer/serializer.hpp"
#include "tarnel/file/segments/segment_writer.hpp"
#include "tarnel/file/strategy/file_encoding_ids.hpp"
#include "tarnel/file/strategy/write_strategy.hpp"
#include "tarnel/io/channel.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/layout/layouts/file_stats/file_stats.hpp"
#include "tarnel/layout/strategy/owned_write.hpp"
#include "storable_dtype.hpp"

namespace tarnel {
namespace {

// One buffer may wait for the file writer: the segments' producers go at the
// pace of the output, and what a file holds in flight between them is one
// buffer, not a queue of them.
constexpr size_t kSegmentBuffersAhead = 1;

struct LayoutOutcome {
  LayoutRef root;
  std::shared_ptr<const std::vector<SegmentSpec>> segment_specs;
};

// The layout task. The segment channel is closed when the strategy is done,
// whatever still holds the segment writer, so the drain never hangs on a
// leaked reference.
asio::awaitable<TarnelResult<LayoutOutcome>> run_layout(LayoutStrategyRef strategy, ArrayContext ctx,
                                                        std::shared_ptr<SegmentWriter> writer,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) {
  struct CloseOnExit {
    SegmentWriter& writer;
    ~CloseOnExit() { writer.close(); }
  } close_on_exit{*writer};
  TarnelResult<LayoutRef> root =
      co_await write_stream_owned(std::move(strategy), std::move(ctx), writer, std::move(stream), std::move(eof), session);
  if (!root.ok()) co_return std::move(root).take_error();
  co_await writer->finish();
  co_return LayoutOutcome{std::move(root).value(), writer->segment_specs()};
}

asio::awaitable<TarnelResult<void>> write_buffer(TarnelWrite& target, ByteBuffer buffer) {
  TN_CO_TRY(co_await target.write_all(std::move(buffer)));
  co_return TarnelResult<void>{};
}

ArrayContext file_array_context(const TarnelSession& session) {
  std::vector<Id> ids = file_encoding_ids(session);
  std::sort(ids.begin(), ids.end(), [](Id a, Id b) { return a.cmp(b) < 0; });
  return ArrayContext(std::move(ids), array_registry(session));
}

}  // namespace

TarnelWriteOptions::TarnelWriteOptions(TarnelSession session) : session_(std::move(session)) {}

asio::awaitable<TarnelResult<WrittenFile>> TarnelWriteOptions::write(TarnelWrite& target, ArrayStreamPtr stream) && {
  if (!strategy_) strategy_ = WriteStrategyBuilder(session_).build();
  ArrayContext ctx = file_array_context(session_);
  const DType dtype = stream->dtype();
  TN_CO_TRY(check_storable_dtype(dtype));
  auto [chunk_ids, eof] = SequenceId::split(SequenceId::root());
  SequentialArrayStreamPtr sequenced = sequence_stream(std::move(chunk_ids), std::move(stream));
  // Made even when no statistics are asked for: it refuses the types that a
  // file cannot carry statistics for before anything is written.
  TN_CO_ASSIGN_OR_RETURN(auto made, FileStatsAccumulator::make(std::move(sequenced), file_stats_,
                                                               max_variable_stat_bytes_, session_));
  std::shared_ptr<FileStatsAccumulator> accumulator = std::move(made.first);
  sequenced = std::move(made.second);

  uint64_t position = 0;
  TN_CO_TRY(co_await write_buffer(target, ByteBuffer::copy_from(std::span<const uint8_t>(FILE_MAGIC))));
  position += FILE_MAGIC.size();

  auto [tx, rx] = channel<ByteBuffer>(kSegmentBuffersAhead);
  auto segments = std::make_shared<SegmentWriter>(std::move(tx), position);
  const RuntimeHandle handle = runtime_handle(session_);
  Task<TarnelResult<LayoutOutcome>> layout_task =
      handle.spawn(run_layout(strategy_, ctx, segments, std::move(sequenced), std::move(eof), session_));
  segments.reset();

  // Leaving early (a failed write) drops the receiver and the task: the
  // strategy's sends fail and the task is cancelled.
  while (std::optional<ByteBuffer> buffer = co_await rx.recv()) {
    if (buffer->len() == 0) continue;
    position += buffer->len();
    TN_CO_TRY(co_await write_buffer(target, std::move(*buffer)));
  }
  TN_CO_ASSIGN_OR_RETURN(LayoutOutcome outcome, co_await layout_task.join());

  FileLayout layout;
  layout.root = std::move(outcome.root);
  layout.segment_specs = std::move(outcome.segment_specs);
  if (!file_stats_.empty()) {
    TN_CO_ASSIGN_OR_RETURN(std::vector<StatsSet> sets, accumulator->stats_sets());
    layout.statistics.emplace(std::make_shared<const std::vector<StatsSet>>(std::move(sets)), dtype);
  }
  layout.array_ids = ReadContext(ctx.ids());
  TN_CO_ASSIGN_OR_RETURN(std::vector<ByteBuffer> end, FooterSerializer(layout, position, omit_dtype_).serialize());
  uint64_t end_size = 0;
  for (ByteBuffer& buffer : end) {
    end_size += buffer.len();
    position += buffer.len();
    TN_CO_TRY(co_await write_buffer(target, std::move(buffer)));
  }
  layout.footer_byte_size = end_size;
  TN_CO_TRY(co_await target.flush());
  co_return WrittenFile{std::move(layout), position};
}

}  // namespace tarnel
