#pragma once
// The chunks of a column turned into dictionary codes, one dictionary after
// another: each dictionary's codes, then its values once it is full or the
// column ends. Every item takes a place below its input chunk's own, so a
// dictionary's codes sort before its values and dictionaries follow each
// other in row order; the values of the dictionary open when the column ends
// take the place kept for the end.
//
// A dictionary is built in row order, and a column's rows pass its encoder
// one after another: every row's lookup on one task made a string column of
// 200M rows a chain of a second that the file's other columns waited on.
// `locally_encoded` gives each chunk a dictionary of its own on the
// runtime's workers, several chunks at once; the encoder then looks up only
// each chunk's distinct values, in the order the chunk first has them (the
// order a walk of its rows would add them in, so the dictionaries and codes
// are the same), and maps the chunk's codes through them. A chunk whose
// distinct values the open dictionary cannot all take goes row by row, as
// before.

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

// A chunk's own dictionary: its codes, and its distinct values in the order
// its rows first have them.
struct DistinctValues {
  ArrayRef codes;
  ArrayRef values;
};

// A chunk and its own dictionary, made on a worker (outside any namespace of
// its own: the runtime's templates hold it); none where the chunk goes row by
// row.
struct LocalDictionary {
  SequencedChunk chunk;
  std::optional<DistinctValues> distinct;
};

// The dictionary that the stream of `locally_encoded` made for the chunk it
// handed on last, taken by the encoder before it asks for the next chunk.
using LocalDictionarySlot = std::shared_ptr<std::optional<DistinctValues>>;

// `input`'s chunks, each with its own dictionary in `slot` as it is handed on.
SequentialArrayStreamPtr locally_encoded(SequentialArrayStreamPtr input, DictLimits limits, TarnelSession session,
                                         LocalDictionarySlot slot);

class DictEncodingStream {
 public:
  // `local`, when given, holds the dictionaries of `input`'s chunks as
  // `locally_encoded` hands them on; chunks without one go row by row.
  DictEncodingStream(SequentialArrayStreamPtr input, DictLimits limits, TarnelSession session, SequenceId end_place,
                     LocalDictionarySlot local = nullptr);

  // The next item; none at the end. Errors of the input and of the encoder
  // come in their place.
  asio::awaitable<std::optional<TarnelResult<DictionaryChunk>>> next();
  // Whether `next` would answer without waiting on the input.
  bool item_ready() { return !out_.empty() || ended_ || input_->item_ready(); }

 private:
  void encode(SequencedChunk chunk, std::optional<DistinctValues> distinct);
  // The chunk's codes through its own dictionary; false, with the open
  // dictionary holding what a walk of the rows would have added before its
  // first refused value, when it cannot take all of the chunk's values.
  bool encode_distinct(const DistinctValues& distinct, SequenceId& position);
  TarnelResult<ArrayRef> encode_past_the_limit(const ArrayRef& rows);
  void close_dictionary(SequenceId& position);
  void fail(TarnelError error);

  SequentialArrayStreamPtr input_;
  LocalDictionarySlot local_;
  DictLimits limits_;
  ExecutionCtx exec_;
  std::unique_ptr<DictBuilder> builder_;  // the open dictionary
  bool dictionary_has_codes_ = false;
  std::optional<SequenceId> end_place_;  // until the input ends
  std::deque<TarnelResult<DictionaryChunk>> out_;
  bool ended_ = false;
};

}  // namespace tarnel
