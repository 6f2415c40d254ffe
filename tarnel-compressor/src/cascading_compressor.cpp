#include "tarnel/compressor/cascading_compressor.hpp"

#include "tarnel/array/executor/execute.hpp"

namespace tarnel::compressor {

CascadingCompressor::CascadingCompressor(std::vector<SchemeRef> schemes)
    : schemes_(std::move(schemes)),
      root_exclusions_{SchemeExclusion{SchemeId{"tarnel.int.dict"}, ChildSelector::one(1)}} {}

TarnelResult<ArrayRef> CascadingCompressor::compress(const ArrayRef& array, ExecutionCtx& exec) const {
  return execute_until_canonical(array, exec);
}

TarnelResult<ArrayRef> CascadingCompressor::compress_child(const ArrayRef& child, const CompressorContext&,
                                                           std::string_view, uint64_t, ExecutionCtx&) const {
  return child;
}

}  // namespace tarnel::compressor
