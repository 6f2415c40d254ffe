#include "layouts/dict/dict_encoding_stream.hpp"

namespace tarnel {

DictEncodingStream::DictEncodingStream(SequentialArrayStreamPtr input, DictLimits limits, TarnelSession session,
                                       SequenceId end_place)
    : input_(std::move(input)), limits_(limits), exec_(std::move(session)), end_place_(std::move(end_place)) {}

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
    encode(std::move(*item).value());
  }
  TarnelResult<DictionaryChunk> front = std::move(out_.front());
  out_.pop_front();
  co_return std::optional<TarnelResult<DictionaryChunk>>(std::move(front));
}

void DictEncodingStream::encode(SequencedChunk chunk) {
  // The chunk's places go when it is encoded: later writes would wait on them.
  SequenceId position = SequenceId::descend(std::move(chunk.sequence_id));
  ArrayRef remaining = std::move(chunk.chunk);
  for (;;) {
    if (!builder_) builder_ = new_dict_builder(remaining, limits_);
    TarnelResult<ArrayRef> codes = builder_->encode(remaining, exec_);
    const bool alone = codes.ok() && codes->len() == 0 && remaining.len() > 0 && !dictionary_has_codes_;
    if (alone) codes = encode_first_row_alone(remaining);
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
    if (taken == remaining.len()) {
      // A value kept alone has its dictionary to itself.
      if (alone) close_dictionary(position);
      break;
    }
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

TarnelResult<ArrayRef> DictEncodingStream::encode_first_row_alone(const ArrayRef& rows) {
  // A value longer than a dictionary may hold, which no dictionary would ever
  // take: a dictionary of its own, past the byte limit.
  TN_ASSIGN_OR_RETURN(ArrayRef first, rows.slice(0, 1));
  builder_ = new_dict_builder(first, DictLimits{.max_entries = limits_.max_entries});
  return builder_->encode(first, exec_);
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
