#include "layouts/dict/dict_encoding_stream.hpp"

#include <algorithm>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/layout/strategy/hand_over.hpp"
#include "tarnel/layout/strategy/ordered_task_stream.hpp"

namespace tarnel {
namespace {

// Row i's code is `map[codes[i]]`; none when either is not unsigned codes.
std::optional<ArrayRef> mapped_codes(const ArrayRef& map, const ArrayRef& codes) {
  const std::optional<PrimitiveArray> to = PrimitiveArray::from_array(map);
  const std::optional<PrimitiveArray> from = PrimitiveArray::from_array(codes);
  if (!to || !from || !ptype_is_unsigned_int(to->ptype()) || !ptype_is_unsigned_int(from->ptype())) return std::nullopt;
  return match_each_unsigned_integer_ptype(to->ptype(), [&]<class C>() -> ArrayRef {
    const std::span<const C> target = to->as_slice<C>();
    return match_each_unsigned_integer_ptype(from->ptype(), [&]<class L>() -> ArrayRef {
      const std::span<const L> local = from->as_slice<L>();
      BufferMut<C> out = BufferMut<C>::with_capacity(local.size());
      C* const o = out.spare_capacity().data();
      for (size_t i = 0; i < local.size(); ++i) o[i] = target[local[i]];
      out.set_len(local.size());
      return PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
    });
  });
}

}  // namespace

SequentialArrayStreamPtr locally_encoded(SequentialArrayStreamPtr input, DictLimits limits, TarnelSession session,
                                         LocalDictionarySlot slot) {
  const RuntimeHandle handle = runtime_handle(session);
  const size_t limit = 2 * std::max<size_t>(handle.upgrade()->worker_threads(), 1);
  OrderedChunkWork<LocalDictionary> work{
      [limits, session](SequencedChunk chunk) -> TarnelResult<LocalDictionary> {
        LocalDictionary local{std::move(chunk), std::nullopt};
        const ArrayRef& rows = local.chunk.chunk;
        if (rows.len() == 0) return local;
        // Only the count of entries bounds it: that picks the codes' width.
        std::unique_ptr<DictBuilder> builder = new_dict_builder(rows, DictLimits{.max_entries = limits.max_entries});
        ExecutionCtx ctx(session);
        TarnelResult<ArrayRef> codes = builder->encode(rows, ctx);
        // A failure, or more values than one dictionary holds, goes row by
        // row on the encoder, which reports it in its place.
        if (!codes.ok() || codes->len() != rows.len()) return local;
        local.distinct = DistinctValues{std::move(codes).value(), builder->take_values()};
        return local;
      },
      [slot](LocalDictionary local) -> TarnelResult<SequencedChunk> {
        *slot = std::move(local.distinct);
        return std::move(local.chunk);
      }};
  // A chunk's dictionary takes tens of microseconds, about what handing it
  // to a worker costs: the chunks go to the workers a unit at a time.
  const size_t unit = hand_over_chunks(session);
  return ordered_task_stream<LocalDictionary>(std::move(input), handle, limit, std::move(work), unit);
}

DictEncodingStream::DictEncodingStream(SequentialArrayStreamPtr input, DictLimits limits, TarnelSession session,
                                       SequenceId end_place, LocalDictionarySlot local)
    : input_(std::move(input)),
      local_(std::move(local)),
      limits_(limits),
      exec_(std::move(session)),
      end_place_(std::move(end_place)) {}

asio::awaitable<std::optional<TarnelResult<DictionaryChunk>>> DictEncodingStream::next() {
  while (out_.empty()) {
    if (ended_) co_return std::nullopt;
    // No place is held while the input is awaited: a later segment, another
    // column's too, may be what the input waits for.
    std::optional<TarnelResult<SequencedChunk>> item = co_await input_->next();
    if (!item) {
      ended_ = true;
      // The open dictionary's values go out in the place kept for the end.
      if (builder_ && end_place_) {
        SequenceId position = SequenceId::descend(std::move(*end_place_));
        close_dictionary(position);
      }
      end_place_.reset();
      continue;
    }
    if (!item->ok()) {
      fail(std::move(*item).take_error());
      continue;
    }
    std::optional<DistinctValues> distinct;
    if (local_) distinct = std::exchange(*local_, std::nullopt);
    encode(std::move(*item).value(), std::move(distinct));
  }
  TarnelResult<DictionaryChunk> front = std::move(out_.front());
  out_.pop_front();
  co_return std::optional<TarnelResult<DictionaryChunk>>(std::move(front));
}

bool DictEncodingStream::encode_distinct(const DistinctValues& distinct, SequenceId& position) {
  if (!builder_) builder_ = new_dict_builder(distinct.values, limits_);
  // The chunk's values in the order its rows first have them: a walk of the
  // rows adds the same entries in the same order, up to the first refused.
  TarnelResult<ArrayRef> map = builder_->encode(distinct.values, exec_);
  if (!map.ok() || map->len() != distinct.values.len()) return false;
  std::optional<ArrayRef> codes = mapped_codes(*map, distinct.codes);
  if (!codes) return false;
  out_.emplace_back(DictCodes{SequencedChunk{position.advance(), std::move(*codes)}, builder_->codes_ptype()});
  dictionary_has_codes_ = true;
  return true;
}

void DictEncodingStream::encode(SequencedChunk chunk, std::optional<DistinctValues> distinct) {
  // The chunk's places go when it is encoded: later writes would wait on them.
  SequenceId position = SequenceId::descend(std::move(chunk.sequence_id));
  if (distinct && encode_distinct(*distinct, position)) return;
  ArrayRef remaining = std::move(chunk.chunk);
  for (;;) {
    if (!builder_) builder_ = new_dict_builder(remaining, limits_);
    TarnelResult<ArrayRef> codes = builder_->encode(remaining, exec_);
    if (codes.ok() && codes->len() == 0 && remaining.len() > 0 && !dictionary_has_codes_) {
      codes = encode_past_the_limit(remaining);
    }
    if (!codes.ok()) {
      fail(std::move(codes).take_error());
      return;
    }
    const PType codes_ptype = builder_->codes_ptype();
    const uint64_t taken = codes->len();
    if (taken > 0) {
      out_.emplace_back(DictCodes{SequencedChunk{position.advance(), std::move(codes).value()}, codes_ptype});
      dictionary_has_codes_ = true;
    }
    if (taken == remaining.len()) break;
    // The dictionary is full: close it and go on with a new one.
    if (!dictionary_has_codes_) {
      fail(TarnelError::other("Dictionary limits admit no value"));
      return;
    }
    TarnelResult<ArrayRef> rest = remaining.slice(taken, remaining.len());
    if (!rest.ok()) {
      fail(std::move(rest).take_error());
      return;
    }
    close_dictionary(position);
    remaining = std::move(rest).value();
  }
}

TarnelResult<ArrayRef> DictEncodingStream::encode_past_the_limit(const ArrayRef& rows) {
  // The first row's value is longer than a dictionary may hold, and no
  // dictionary would ever take it. The one that starts with it holds the
  // limit's bytes beside it, so that its repeats and the values around them
  // share one copy of it.
  TN_ASSIGN_OR_RETURN(ArrayRef first, rows.slice(0, 1));
  std::unique_ptr<DictBuilder> alone = new_dict_builder(first, DictLimits{.max_entries = limits_.max_entries});
  TN_TRY(alone->encode(first, exec_));
  builder_ = new_dict_builder(rows, DictLimits{.max_bytes = limits_.max_bytes + alone->bytes(),
                                               .max_entries = limits_.max_entries});
  return builder_->encode(rows, exec_);
}

void DictEncodingStream::fail(TarnelError error) {
  // The stream ends with its error, and gives up the place kept for the end.
  out_.emplace_back(std::move(error));
  ended_ = true;
  builder_.reset();
  end_place_.reset();
}

void DictEncodingStream::close_dictionary(SequenceId& position) {
  out_.emplace_back(DictValues{SequencedChunk{position.advance(), builder_->take_values()}});
  builder_.reset();
  dictionary_has_codes_ = false;
}

}  // namespace tarnel
