#include "layouts/dict/dict_encoding_stream.hpp"

namespace tarnel {

DictEncodingStream::DictEncodingStream(SequentialArrayStreamPtr input, DictLimits limits, TarnelSession session)
    : input_(std::move(input)), limits_(limits), exec_(std::move(session)) {}

asio::awaitable<std::optional<TarnelResult<DictionaryChunk>>> DictEncodingStream::next() {
  while (out_.empty()) {
    if (ended_) co_return std::nullopt;
    std::optional<TarnelResult<SequencedChunk>> item;
    if (ahead_) {
      item = std::move(*ahead_);
      ahead_.reset();
    } else {
      item = co_await input_->next();
    }
    if (!item) {
      ended_ = true;  // right after an error, or an empty input: no dictionary is open to close
      continue;
    }
    if (!item->ok()) {
      out_.emplace_back(std::move(*item).take_error());
      continue;
    }
    ahead_.emplace(co_await input_->next());
    const bool last = !ahead_->has_value();
    encode(std::move(*item).value(), last);
    if (last) ended_ = true;
  }
  TarnelResult<DictionaryChunk> front = std::move(out_.front());
  out_.pop_front();
  co_return std::optional<TarnelResult<DictionaryChunk>>(std::move(front));
}

void DictEncodingStream::encode(SequencedChunk chunk, bool last) {
  // The previous chunk's places go now: later writes would wait on them.
  position_.emplace(SequenceId::descend(std::move(chunk.sequence_id)));
  ArrayRef remaining = std::move(chunk.chunk);
  for (;;) {
    if (!builder_) builder_ = new_dict_builder(remaining, limits_);
    const PType codes_ptype = builder_->codes_ptype();
    TarnelResult<ArrayRef> codes = builder_->encode(remaining, exec_);
    if (!codes.ok()) {
      out_.emplace_back(std::move(codes).take_error());
      return;
    }
    const uint64_t taken = codes->len();
    if (taken > 0) {
      out_.emplace_back(DictCodes{SequencedChunk{position_->advance(), std::move(codes).value()}, codes_ptype});
      dictionary_has_codes_ = true;
    }
    if (taken == remaining.len()) break;
    // The dictionary is full: close it and go on with a new one.
    if (!dictionary_has_codes_) {
      out_.emplace_back(TarnelError::other("Dictionary limits admit no value"));
      builder_.reset();
      return;
    }
    TarnelResult<ArrayRef> rest = remaining.slice(taken, remaining.len());
    if (!rest.ok()) {
      out_.emplace_back(std::move(rest).take_error());
      return;
    }
    close_dictionary();
    remaining = std::move(rest).value();
  }
  if (last && builder_) close_dictionary();
}

void DictEncodingStream::close_dictionary() {
  out_.emplace_back(DictValues{SequencedChunk{position_->advance(), builder_->take_values()}});
  builder_.reset();
  dictionary_has_codes_ = false;
}

}  // namespace tarnel
