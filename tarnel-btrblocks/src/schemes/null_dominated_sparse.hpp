#pragma once
// The null-dominated sparse scheme, one type behind two tables (floats and
// strings): columns that are more than 90 % null become a sparse array over a
// null fill; only its positions (child 0) go back to the compressor, the
// valid values stay as the encoder gives them. `Kind` gives the identifier,
// the accepted type, the child exclusions and the count of valid values.
#include "tarnel/btrblocks/scheme_helpers.hpp"
#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/sparse/sparse_compress.hpp"

namespace tarnel::btrblocks {

template <class Kind>
struct NullDominatedSparseScheme {
  static constexpr std::string_view type_name = "NullDominatedSparseScheme";
  static constexpr compressor::SchemeId id = Kind::id;
  static constexpr uint64_t nchildren = 1;

  static bool matches(const Canonical& canonical) { return Kind::matches(canonical.array().dtype()); }
  static std::vector<compressor::SchemeExclusion> child_exclusions() { return Kind::child_exclusions(); }

  static TarnelResult<compressor::SchemeEstimate> estimate_ratio(const compressor::ArrayAndStats& data,
                                                                 compressor::CompressorContext, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(uint64_t valid, Kind::value_count(data, exec));
    const std::optional<double> ratio = null_dominated_ratio(data.array().len(), valid);
    return ratio ? compressor::SchemeEstimate::with_ratio(*ratio) : compressor::SchemeEstimate::skip();
  }

  static TarnelResult<ArrayRef> compress(const compressor::CascadingCompressor& compressor,
                                         const compressor::ArrayAndStats& data, compressor::CompressorContext ctx,
                                         ExecutionCtx& exec) {
    const SparseChildCompressor positions = [&](ArrayRef part) -> TarnelResult<ArrayRef> {
      TN_ASSIGN_OR_RETURN(PrimitiveArray narrowed, narrow_integer_array(part, exec));
      return compressor.compress_child(std::move(narrowed).into_array(), ctx, id.name, 0, exec);
    };
    return sparse_encode_cascading(data.array(), std::nullopt, nullptr, positions, exec);
  }
};

}  // namespace tarnel::btrblocks
