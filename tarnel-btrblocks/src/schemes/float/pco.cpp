// The float Pcodec scheme ("tarnel.float.pco"): an f16, f32 or f64 column
// through the Pco codec at level 8, pages of 8,192 values.
#include <tarnel/compressor/scheme.hpp>
#include <tarnel/compressor/stats.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/pco/pco.hpp>

namespace tarnel::btrblocks {

namespace {

constexpr uint32_t kLevel = 8;
constexpr uint64_t kValuesPerPage = 8192;

struct FloatPcoScheme {
  static constexpr std::string_view type_name = "PcoScheme";
  static constexpr compressor::SchemeId id{"tarnel.float.pco"};
  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_float(); }
  static TarnelResult<compressor::SchemeEstimate> estimate_ratio(const compressor::ArrayAndStats&,
                                                                 compressor::CompressorContext, ExecutionCtx&) {
    return compressor::SchemeEstimate::sample();
  }
  static TarnelResult<ArrayRef> compress(const compressor::CascadingCompressor&, const compressor::ArrayAndStats& data,
                                         compressor::CompressorContext, ExecutionCtx& exec) {
    return pco::PcoArray::from_primitive(data.array(), kLevel, kValuesPerPage, exec);
  }
};

}  // namespace

const compressor::CompressorScheme& float_pco_scheme() { return compressor::scheme_table<FloatPcoScheme>(); }

}  // namespace tarnel::btrblocks
