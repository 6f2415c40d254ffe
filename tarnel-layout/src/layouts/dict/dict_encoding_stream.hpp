#pragma once
// The chunks of a column turned into dictionary codes, one dictionary after
// another: each dictionary's codes, then its values once it is full or the
// column ends. Every item takes a place below its input chunk's own, so a
// dictionary's codes sort before its values and dictionaries follow each
// other in row order. One input item is read ahead, to know which chunk is
// the last.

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
  DictEncodingStream(SequentialArrayStreamPtr input, DictLimits limits, TarnelSession session);

  // The next item; none at the end. Errors of the input and of the encoder
  // come in their place.
  asio::awaitable<std::optional<TarnelResult<DictionaryChunk>>> next();

 private:
  void encode(SequencedChunk chunk, bool last);
  void close_dictionary();

  SequentialArrayStreamPtr input_;
  DictLimits limits_;
  ExecutionCtx exec_;
  std::unique_ptr<DictBuilder> builder_;  // the open dictionary
  bool dictionary_has_codes_ = false;
  std::optional<SequenceId> position_;  // the places of the items of the chunk last encoded
  std::optional<std::optional<TarnelResult<SequencedChunk>>> ahead_;  // the input item read ahead
  std::deque<TarnelResult<DictionaryChunk>> out_;
  bool ended_ = false;
};

}  // namespace tarnel
