// "tarnel.string.sparse": Utf8 columns that are more than 90 % null.
#include "schemes/null_dominated_sparse.hpp"

namespace tarnel::btrblocks {

namespace {

struct StringColumns {
  static constexpr compressor::SchemeId id{"tarnel.string.sparse"};
  static bool matches(const DType& dtype) { return dtype.is_utf8(); }
  // The one child that goes back to the compressor holds the positions of the valid rows. These
  // are all distinct, so a dictionary over them would hold as many entries as there are positions.
  static std::vector<compressor::SchemeExclusion> child_exclusions() {
    return {{compressor::SchemeId{"tarnel.int.sparse"}, compressor::ChildSelector::all()},
            {compressor::SchemeId{"tarnel.int.dict"}, compressor::ChildSelector::all()}};
  }
  // Counts the valid rows, not the nulls: 1,000 rows with 50 valid give 50. A failure in the
  // statistics is returned and ends the estimate.
  static TarnelResult<uint64_t> value_count(const compressor::ArrayAndStats& data, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(std::shared_ptr<const compressor::StringStats> stats, data.string_stats(exec));
    return uint64_t{stats->value_count};
  }
};

}  // namespace

const compressor::CompressorScheme& string_sparse_scheme() {
  return compressor::scheme_table<NullDominatedSparseScheme<StringColumns>>();
}

}  // namespace tarnel::btrblocks
