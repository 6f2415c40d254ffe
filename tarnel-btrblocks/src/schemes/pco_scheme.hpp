#pragma once
// The Pcodec scheme, one type behind two tables (integers and floats): a
// column through the Pco codec at level 8, pages of 8,192 values. `Kind`
// gives the identifier, the accepted type and the widths it declines.
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/compressor/scheme.hpp>
#include <tarnel/compressor/stats.hpp>
#include <tarnel/pco/pco.hpp>

namespace tarnel::btrblocks {

template <class Kind>
struct PcoScheme {
  static constexpr uint32_t kLevel = 8;
  static constexpr uint64_t kValuesPerPage = 8192;

  static constexpr std::string_view type_name = "PcoScheme";
  static constexpr compressor::SchemeId id = Kind::id;
  static bool matches(const Canonical& canonical) { return Kind::matches(canonical.array().dtype()); }
  static TarnelResult<compressor::SchemeEstimate> estimate_ratio(const compressor::ArrayAndStats& data,
                                                                 compressor::CompressorContext, ExecutionCtx&) {
    if (Kind::declines(data.array().dtype().as_ptype())) return compressor::SchemeEstimate::skip();
    return compressor::SchemeEstimate::sample();
  }
  static TarnelResult<ArrayRef> compress(const compressor::CascadingCompressor&, const compressor::ArrayAndStats& data,
                                         compressor::CompressorContext, ExecutionCtx& exec) {
    return pco::PcoArray::from_primitive(data.array(), kLevel, kValuesPerPage, exec);
  }
};

}  // namespace tarnel::btrblocks
