// Runs of equal values as run ends (child 1) and one value per run (child 0).

#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/runend/runend.hpp"
#include "tarnel/runend/runend_compress.hpp"

namespace tarnel::btrblocks {
namespace {

using namespace compressor;

// Each run costs one end and one value: 5 5 5 5 9 9 becomes the ends 4, 6 and the values 5, 9. The
// gain thus grows with the run length.
struct RunEndScheme {
  static constexpr std::string_view type_name = "RunEndScheme";
  static constexpr SchemeId id{"tarnel.int.runend"};
  static constexpr uint64_t nchildren = 2;

  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_int(); }

  // Run ends rise strictly, so they hold no runs, no repeats and no dominant value. The four
  // schemes that live on those are kept off child 1, while the values stay open to them.
  static std::vector<SchemeExclusion> child_exclusions() {
    return {{SchemeId{"tarnel.int.dict"}, ChildSelector::one(1)},
            {SchemeId{"tarnel.int.runend"}, ChildSelector::one(1)},
            {SchemeId{"tarnel.int.rle"}, ChildSelector::one(1)},
            {SchemeId{"tarnel.int.sparse"}, ChildSelector::one(1)}};
  }
  // A dictionary's values are distinct, so each run there would have length 1.
  static std::vector<SchemeExclusion> ancestor_exclusions() { return each_dict_scheme(ChildSelector::one(0)); }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(auto stats, data.integer_stats(exec));
    // An average run of 4 is the shortest that gets sampled; 3 is skipped.
    return stats->average_run_length > 3 ? SchemeEstimate::sample() : SchemeEstimate::skip();
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    const PrimitiveArray array = data.array_as_primitive();
    TN_ASSIGN_OR_RETURN(auto runs, runend::encode_primitive_runs(array, exec));
    auto& [ends, values] = runs;
    TN_ASSIGN_OR_RETURN(PrimitiveArray values_primitive, to_primitive(values, exec));
    TN_ASSIGN_OR_RETURN(ArrayRef values_out,
                        compressor.compress_child(std::move(values_primitive).into_array(), ctx, id.name, 0, exec));
    TN_ASSIGN_OR_RETURN(ArrayRef ends_out, compressor.compress_child(ends, ctx, id.name, 1, exec));
    // The offset is 0 because the ends were counted from the start of this array, and the length
    // is the input's row count, not the number of runs. No checks run here, so both children must
    // keep the lengths that the encoder gave them.
    return runend::RunEndArray::new_unchecked(std::move(ends_out), std::move(values_out), 0, array.len());
  }
};

}  // namespace

const CompressorScheme& int_runend_scheme() { return scheme_table<RunEndScheme>(); }

}  // namespace tarnel::btrblocks
