#pragma once
// Writes a column as dictionary layouts: chunks are dictionary-encoded until
// the dictionary is full, each full dictionary closing a group whose codes
// and values two child strategies write. The probe compressor decides on the
// first chunk: a column whose first chunk it does not turn into a dictionary,
// and types without a dictionary encoder, go to the fallback strategy.

#include <cstddef>

#include "tarnel/compressor/compressor.hpp"
#include "tarnel/layout/strategy.hpp"

namespace tarnel {

// Codes items the encoding of a column may run ahead of its dictionaries'
// codes writers: two blocks of 8,192-row items of 16-bit codes. The writer waits
// its turn for every block it writes (the file's segments go out in order),
// and with one item ahead the encoding waited with it, holding its column
// and every column behind it: at 30M rows, the two string columns'
// encodings waited two thirds of the conversion's time. So many items of
// 16 KiB cost little memory.
inline constexpr size_t kDictCodesItemsAhead = 128;

struct DictLayoutOptions {
  uint64_t max_bytes = 1048576;
  uint16_t max_len = 65535;
};

class DictStrategy final : public LayoutStrategy {
 public:
  DictStrategy(LayoutStrategyRef codes, LayoutStrategyRef values, LayoutStrategyRef fallback,
               compressor::CompressorRef probe, DictLayoutOptions options)
      : codes_(std::move(codes)),
        values_(std::move(values)),
        fallback_(std::move(fallback)),
        probe_(std::move(probe)),
        options_(options) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) const override;
  uint64_t buffered_bytes() const override {
    return codes_->buffered_bytes() + values_->buffered_bytes() + fallback_->buffered_bytes();
  }

 private:
  LayoutStrategyRef codes_;
  LayoutStrategyRef values_;
  LayoutStrategyRef fallback_;
  compressor::CompressorRef probe_;
  DictLayoutOptions options_;
};

}  // namespace tarnel
