#pragma once
// A compressor that chooses between two forms only: a dictionary, when one
// dictionary within the limits holds every row and has at most half as many
// values as rows, or else the canonical form. It stands in for the cascading
// compressor where the write path only asks whether a dictionary pays (the
// dictionary layout writer's probe).

#include "tarnel/array/builders/dict/dict_builder.hpp"
#include "tarnel/compressor/compressor.hpp"

namespace tarnel::compressor {

class DictCompressor final : public Compressor {
 public:
  explicit DictCompressor(DictLimits limits) : limits_(limits) {}
  TarnelResult<ArrayRef> compress(const ArrayRef& chunk, ExecutionCtx& ctx) const override;

 private:
  DictLimits limits_;
};

}  // namespace tarnel::compressor
