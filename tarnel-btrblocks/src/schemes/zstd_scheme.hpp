#pragma once
// The zstd scheme, one type behind two tables (strings and binary): a column
// as zstd frames of 8,192 values at level 3, without a trained dictionary.
// `Kind` gives the identifier and the accepted type.
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/compressor/scheme.hpp>
#include <tarnel/compressor/stats.hpp>
#include <tarnel/zstd/zstd.hpp>

namespace tarnel::btrblocks {

template <class Kind>
struct ZstdScheme {
  static constexpr int32_t kLevel = 3;
  static constexpr uint64_t kValuesPerFrame = 8192;

  static constexpr std::string_view type_name = "ZstdScheme";
  static constexpr compressor::SchemeId id = Kind::id;
  static bool matches(const Canonical& canonical) { return Kind::matches(canonical.array().dtype()); }
  static TarnelResult<compressor::SchemeEstimate> estimate_ratio(const compressor::ArrayAndStats&,
                                                                 compressor::CompressorContext, ExecutionCtx&) {
    return compressor::SchemeEstimate::sample();
  }
  static TarnelResult<ArrayRef> compress(const compressor::CascadingCompressor&, const compressor::ArrayAndStats& data,
                                         compressor::CompressorContext, ExecutionCtx& exec) {
    const std::optional<VarBinViewArray> views = VarBinViewArray::from_array(data.array());
    if (!views) return TarnelError::assertion_failed("the array is guaranteed to already be canonical by construction");
    TN_ASSIGN_OR_RETURN(VarBinViewArray compacted, views->compact_buffers(exec));
    return zstd::ZstdArray::compress_binary(compacted.array(), kLevel, kValuesPerFrame, exec);
  }
};

}  // namespace tarnel::btrblocks
