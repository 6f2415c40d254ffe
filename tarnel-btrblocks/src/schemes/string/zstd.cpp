// The string zstd scheme ("tarnel.string.zstd"): a Utf8 column as zstd frames
// of 8,192 values at level 3, without a trained dictionary.
#include <tarnel/compressor/scheme.hpp>
#include <tarnel/compressor/stats.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/zstd/zstd.hpp>

namespace tarnel::btrblocks {

namespace {

constexpr int32_t kLevel = 3;
constexpr uint64_t kValuesPerFrame = 8192;

struct StringZstdScheme {
  static constexpr std::string_view type_name = "ZstdScheme";
  static constexpr compressor::SchemeId id{"tarnel.string.zstd"};
  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_utf8(); }
  static TarnelResult<compressor::SchemeEstimate> estimate_ratio(const compressor::ArrayAndStats&,
                                                                 compressor::CompressorContext, ExecutionCtx&) {
    return compressor::SchemeEstimate::sample();
  }
  static TarnelResult<ArrayRef> compress(const compressor::CascadingCompressor&, const compressor::ArrayAndStats& data,
                                         compressor::CompressorContext, ExecutionCtx& exec) {
    const std::optional<VarBinViewArray> views = VarBinViewArray::from_array(data.array());
    if (!views) return TarnelError::invalid_argument("the zstd schemes take view arrays");
    TN_ASSIGN_OR_RETURN(VarBinViewArray compacted, views->compact_buffers(exec));
    return zstd::ZstdArray::compress_binary(compacted.array(), kLevel, kValuesPerFrame, exec);
  }
};

}  // namespace

const compressor::CompressorScheme& string_zstd_scheme() { return compressor::scheme_table<StringZstdScheme>(); }

}  // namespace tarnel::btrblocks
