// "tarnel.float.sparse": float columns that are more than 90 % null.
#include "schemes/null_dominated_sparse.hpp"

namespace tarnel::btrblocks {

namespace {

struct FloatColumns {
  static constexpr compressor::SchemeId id{"tarnel.float.sparse"};
  static bool matches(const DType& dtype) { return dtype.is_float(); }
  // The exclusion names the integer scheme because integer children would otherwise be open to a
  // second sparse encoding; the selector covers each child.
  static std::vector<compressor::SchemeExclusion> child_exclusions() {
    return {{compressor::SchemeId{"tarnel.int.sparse"}, compressor::ChildSelector::all()}};
  }
  // Counts the non-null values, which the shared template needs to judge how far nulls dominate. A
  // failure to compute the statistics is passed on.
  static TarnelResult<uint64_t> value_count(const compressor::ArrayAndStats& data, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(std::shared_ptr<const compressor::FloatStats> stats, data.float_stats(exec));
    return uint64_t{stats->value_count};
  }
};

}  // namespace

const compressor::CompressorScheme& float_sparse_scheme() {
  return compressor::scheme_table<NullDominatedSparseScheme<FloatColumns>>();
}

}  // namespace tarnel::btrblocks
