/*
 * Writes a stream of one chunk as one segment and returns the flat layout that points to it. Long
 * string and binary statistics are shortened on the chunk first, then the chunk is checked,
 * serialized and handed to the sink. An empty stream writes nothing and gives a chunked layout
 * without chunks; a second item in the stream is an error.
 */
#include "tarnel/layout/layouts/flat/flat_strategy.hpp"

#include <fmt/format.h>

#include <tarnel/error/stop.hpp>

#include <tarnel/array/aggregate_fn/fns/bounded.hpp>
#include <tarnel/array/scalar/binary_scalar.hpp>
#include <tarnel/array/scalar/scalar_value.hpp>
#include <tarnel/array/scalar/utf8_scalar.hpp>
#include <tarnel/array/serde/normalize.hpp>
#include <tarnel/array/serde/serialize_options.hpp>
#include <tarnel/array/stats/stats_set.hpp>

#include "tarnel/layout/layout_settings.hpp"
#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/serde.hpp"

namespace tarnel {
namespace {

// The bytes of a Utf8 or Binary statistic; none for a null one.
std::optional<std::vector<uint8_t>> stat_bytes(const Scalar& value) {
  if (value.is_null()) return std::nullopt;
  if (value.dtype().is_utf8()) {
    const BufferString* text = value.as_utf8().value();
    if (text == nullptr) return std::nullopt;
    return std::vector<uint8_t>(text->inner().begin(), text->inner().end());
  }
  // Anything not Utf8 is taken as binary, which holds because `bound_string_stats` returns early
  // for other types.
  const ByteBuffer* bytes = value.as_binary().value();
  if (bytes == nullptr) return std::nullopt;
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

TarnelResult<Scalar> scalar_of(const DType& dtype, const std::vector<uint8_t>& bytes) {
  if (dtype.is_utf8()) {
    TN_ASSIGN_OR_RETURN(BufferString text, BufferString::try_from_slice(std::span<const uint8_t>(bytes)));
    return Scalar::try_new(dtype, ScalarValue::utf8(std::move(text)));
  }
  return Scalar::try_new(dtype, ScalarValue::binary(ByteBuffer::copy_from(std::span<const uint8_t>(bytes))));
}

// Long string and binary minimum and maximum statistics become bounds of at most `limit` bytes.
TarnelResult<void> bound_string_stats(const ArrayRef& chunk, uint64_t limit) {
  const DType& dtype = chunk.dtype();
  if (!dtype.is_utf8() && !dtype.is_binary()) return ok();
  const StatsSetRef stats = chunk.statistics();
  for (Stat stat : {Stat::Min, Stat::Max}) {
    std::optional<StatValue> value = stats.get(stat);
    if (!value || value->is_absent()) continue;
    std::optional<std::vector<uint8_t>> bytes = stat_bytes(value->value);
    if (!bytes) {
      stats.clear(stat);
      continue;
    }
    // Values that already fit are left untouched and keep their exactness.
    if (bytes->size() <= limit) continue;
    std::optional<std::vector<uint8_t>> bound;
    if (stat == Stat::Min) {
      // A prefix never sorts after the whole, so cutting gives a valid minimum: with a limit of 3,
      // binary "abcdef" becomes "abc". Utf8 needs its own helper, since a cut at a byte count
      // could split a character.
      auto lower = dtype.is_utf8() ? truncate_utf8_lower_bound(*bytes, limit) : std::span<const uint8_t>(*bytes).first(limit);
      bound.emplace(lower.begin(), lower.end());
    } else {
      // A plain prefix would sort below the true maximum, so a bound at or above it is asked for.
      // There may be none: four 0xFF bytes have no upper bound of three bytes or fewer, and the
      // statistic is then cleared.
      bound = dtype.is_utf8() ? truncate_utf8_upper_bound(*bytes, limit) : binary_upper_bound(*bytes, limit);
    }
    if (!bound) {
      stats.clear(stat);
      continue;
    }
    TN_ASSIGN_OR_RETURN(Scalar scalar, scalar_of(dtype, *bound));
    // Marked inexact because the bound need not be a value that occurs in the chunk.
    stats.set(stat, StatValue::inexact(std::move(scalar)));
  }
  return ok();
}

}  // namespace

asio::awaitable<TarnelResult<LayoutRef>> FlatLayoutStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                          SequentialArrayStreamPtr stream, SequenceId,
                                                                          TarnelSession session) const {
  // The members are copied into the coroutine frame before the first suspension; nothing after it
  // reads `this`.
  const uint64_t limit = max_variable_length_statistics_size_;
  const std::optional<std::unordered_set<Id>> allowed = allowed_encodings_;
  const bool include_padding = include_padding_;
  const DType dtype = stream->dtype();

  auto first = co_await stream->next();
  if (!first) {
    TN_CO_ASSIGN_OR_RETURN(auto empty, ChunkedLayout::from_chunks(dtype, {}));
    co_return LayoutRef(std::move(empty));
  }
  if (!first->ok()) co_return std::move(*first).take_error();
  SequencedChunk item = std::move(*first).value();
  const ArrayRef& chunk = item.chunk;
  TN_CO_TRY(bound_string_stats(chunk, limit));
  // Fails before anything reaches the sink, so a chunk with a disallowed encoding leaves no
  // segment behind.
  if (allowed) TN_CO_TRY(check_normalized(chunk, *allowed));

  TN_CO_ASSIGN_OR_RETURN(std::vector<ByteBuffer> buffers,
                         chunk.serialize(ctx, session, SerializeOptions{0, include_padding}));
  if (buffers.size() < 2) tarnel_stop("assertion failed: buffers.len() >= 2");
  std::optional<ByteBuffer> tree;
  // The tree is the buffer before the last one. It is taken here because `buffers` is moved into
  // the sink below, and having it in the layout spares the reader a read of the segment's end.
  if (layout_settings(session).inline_array_node) tree = buffers[buffers.size() - 2];
  const uint64_t rows = chunk.len();
  TN_CO_ASSIGN_OR_RETURN(SegmentId segment, co_await sink->write(std::move(item.sequence_id), std::move(buffers)));

  // Any further item, even an error, ends here; the first chunk's segment has been written by
  // then.
  if (co_await stream->next()) co_return TarnelError::other("flat layout received stream with more than a single chunk");
  co_return LayoutRef(FlatLayout::make(rows, dtype, segment, ReadContext(ctx.ids()), std::move(tree)));
}

}  // namespace tarnel
