// The integer Pcodec scheme ("tarnel.int.pco"): an integer column of 16 bits
// or more through the Pco codec at level 8, pages of 8,192 values. 8-bit
// integers are not offered to the codec.
#include <tarnel/compressor/scheme.hpp>
#include <tarnel/compressor/stats.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/pco/pco.hpp>

namespace tarnel::btrblocks {

namespace {

constexpr uint32_t kLevel = 8;
constexpr uint64_t kValuesPerPage = 8192;

struct IntPcoScheme {
  static constexpr std::string_view type_name = "PcoScheme";
  static constexpr compressor::SchemeId id{"tarnel.int.pco"};
  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_int(); }
  static TarnelResult<compressor::SchemeEstimate> estimate_ratio(const compressor::ArrayAndStats& data,
                                                                 compressor::CompressorContext, ExecutionCtx&) {
    const PType ptype = data.array().dtype().as_ptype();
    if (ptype == PType::U8 || ptype == PType::I8) return compressor::SchemeEstimate::skip();
    return compressor::SchemeEstimate::sample();
  }
  static TarnelResult<ArrayRef> compress(const compressor::CascadingCompressor&, const compressor::ArrayAndStats& data,
                                         compressor::CompressorContext, ExecutionCtx& exec) {
    return pco::PcoArray::from_primitive(data.array(), kLevel, kValuesPerPage, exec);
  }
};

}  // namespace

const compressor::CompressorScheme& int_pco_scheme() { return compressor::scheme_table<IntPcoScheme>(); }

}  // namespace tarnel::btrblocks
