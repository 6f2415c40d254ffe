// An arithmetic progression as its base and step.

#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/sequence/sequence.hpp"
#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel::btrblocks {
namespace {

using namespace compressor;

struct SequenceScheme {
  static constexpr std::string_view type_name = "SequenceScheme";
  static constexpr SchemeId id{"tarnel.int.sequence"};

  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_int(); }
  static std::vector<SchemeExclusion> ancestor_exclusions() { return each_dict_scheme(ChildSelector::one(1)); }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext ctx,
                                                     ExecutionCtx& exec) {
    if (ctx.is_sample) return SchemeEstimate::skip();
    TN_ASSIGN_OR_RETURN(auto stats, data.integer_stats(exec));
    if (stats->null_count > 0) return SchemeEstimate::skip();
    const uint64_t len = data.array().len();
    // A count that stopped early is only a lower bound.
    if (auto distinct = stats->distinct_count(); distinct && !stats->distinct_abandoned() && *distinct != len) {
      return SchemeEstimate::skip();
    }
    return SchemeEstimate::deferred([](const CascadingCompressor&, const ArrayAndStats& whole,
                                       std::optional<double> best, CompressorContext,
                                       ExecutionCtx& ectx) -> TarnelResult<SchemeEstimate> {
      const double half = static_cast<double>(whole.array().len()) * 0.5;
      if (best && *best >= half) return SchemeEstimate::skip();
      TN_ASSIGN_OR_RETURN(auto encoded, sequence::sequence_encode(whole.array_as_primitive(), ectx));
      return encoded ? SchemeEstimate::with_ratio(half) : SchemeEstimate::skip();
    });
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor&, const ArrayAndStats& data, CompressorContext,
                                         ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(auto stats, data.integer_stats(exec));
    if (stats->null_count > 0) return TarnelError::other("sequence encoding does not support nulls");
    TN_ASSIGN_OR_RETURN(auto encoded, sequence::sequence_encode(data.array_as_primitive(), exec));
    if (!encoded) return TarnelError::other("cannot sequence encode array");
    return std::move(*encoded);
  }
};

}  // namespace

const CompressorScheme& int_sequence_scheme() { return scheme_table<SequenceScheme>(); }

}  // namespace tarnel::btrblocks
