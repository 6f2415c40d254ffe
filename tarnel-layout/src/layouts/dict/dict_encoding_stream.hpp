#pragma once
// The chunks of a column turned into dictionary codes, one dictionary after
// another: each dictionary's codes, then its values once it is full or the
// column ends. Every item takes a place below its input chunk's own, so a
// dictionary's codes sort before its values and dictionaries follow each
// other in row order; the values of the dictionary open when the column ends
// take the place kept for the end.

#include <deque>
#include <memory>
#include <optional>
#include <variant>

#include <asio/awaitable.hpp>

#include <tarnel/array/builders/dict/dict_builder.hpp>
#include <tarnel/array/executor/execution.hpp>

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

struct DictCodes {
  SequencedChunk codes;
  PType codes_ptype = PType::U8;
};

struct DictValues {
  SequencedChunk values;
};

using DictionaryChunk = std::variant<DictCodes, DictValues>;

class DictEncodingStream {
 public:
  DictEncodingStream(SequentialArrayStreamPtr input, DictLimits limits, TarnelSession session, SequenceId end_place);

  // The next item; none at the end. Errors of the input and of the encoder
  // come in their place.
  asio::awaitable<std::optional<TarnelResult<DictionaryChunk>>> next();

 private:
  void encode(SequencedChunk chunk);
  TarnelResult<ArrayRef> encode_past_the_limit(const ArrayRef& rows);
  void close_dictionary(SequenceId& position);
  void fail(TarnelError error);

  SequentialArrayStreamPtr input_;
  DictLimits limits_;
  ExecutionCtx exec_;
  std::unique_ptr<DictBuilder> builder_;  // the open dictionary
  bool dictionary_has_codes_ = false;
  std::optional<SequenceId> end_place_;  // until the input ends
  std::deque<TarnelResult<DictionaryChunk>> out_;
  bool ended_ = false;
};

}  // namespace tarnel
