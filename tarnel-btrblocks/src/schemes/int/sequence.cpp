// An arithmetic progression as its base and step.

#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/sequence/sequence.hpp"
#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel::btrblocks {
namespace {

using namespace compressor;

// What the statistics tell of a progression: none with a null, nor with a
// repeated value (a count that stopped early is only a lower bound).
TarnelResult<bool> may_be_sequence(const ArrayAndStats& data, ExecutionCtx& exec) {
  // A cheap filter before the real encoding attempt: true means only that the statistics do not
  // rule a progression out. Four rows with 3 distinct values are rejected, whereas a missing or
  // abandoned count lets the column through.
  TN_ASSIGN_OR_RETURN(auto stats, data.integer_stats(exec));
  if (stats->null_count > 0) return false;
  const uint64_t len = data.array().len();
  const std::optional<uint32_t> distinct = stats->distinct_count();
  return !(distinct && !stats->distinct_abandoned() && *distinct != len);
}

// A column either fits as a whole or not at all; there are no patches for stray values, so one
// outlier is enough to rule the scheme out.
struct SequenceScheme {
  static constexpr std::string_view type_name = "SequenceScheme";
  static constexpr SchemeId id{"tarnel.int.sequence"};

  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_int(); }
  static std::vector<SchemeExclusion> ancestor_exclusions() { return each_dict_scheme(ChildSelector::one(1)); }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext ctx,
                                                     ExecutionCtx& exec) {
    // A sample cannot speak for the whole column, as its rows may form a progression where the
    // column does not. The answer on a sample is therefore a skip, and the callback only reports
    // whether the sample itself would encode.
    if (ctx.is_sample) {
      TN_TRY(ctx.note_skipped_road([&]() -> TarnelResult<bool> {
        TN_ASSIGN_OR_RETURN(bool candidate, may_be_sequence(data, exec));
        if (!candidate) return false;
        TN_ASSIGN_OR_RETURN(auto encoded, sequence::sequence_encode(data.array_as_primitive(), exec));
        return encoded.has_value();
      }));
      return SchemeEstimate::skip();
    }
    TN_ASSIGN_OR_RETURN(bool candidate, may_be_sequence(data, exec));
    if (!candidate) return SchemeEstimate::skip();
    // The full encoding attempt is put off until the best ratio of the other schemes is known. The
    // callback captures nothing and works on the array and context it is given, so it holds no
    // reference to this call's arguments.
    return SchemeEstimate::deferred([](const CascadingCompressor&, const ArrayAndStats& whole,
                                       std::optional<double> best, CompressorContext,
                                       ExecutionCtx& ectx) -> TarnelResult<SchemeEstimate> {
      // Base and step are two values standing for all rows, hence half the length: 1000 rows give
      // a ratio of 500.
      const double half = static_cast<double>(whole.array().len()) * 0.5;
      // A tie also skips, which saves the encoding attempt: with 1000 rows, a best ratio of 500
      // already ends it here.
      if (best && *best >= half) return SchemeEstimate::skip();
      TN_ASSIGN_OR_RETURN(auto encoded, sequence::sequence_encode(whole.array_as_primitive(), ectx));
      return encoded ? SchemeEstimate::with_ratio(half) : SchemeEstimate::skip();
    });
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor&, const ArrayAndStats& data, CompressorContext,
                                         ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(auto stats, data.integer_stats(exec));
    // Both conditions are tested again because compress can be reached without the estimate; a
    // column that does not fit yields an error, not a partial encoding.
    if (stats->null_count > 0) return TarnelError::other("sequence encoding does not support nulls");
    TN_ASSIGN_OR_RETURN(auto encoded, sequence::sequence_encode(data.array_as_primitive(), exec));
    if (!encoded) return TarnelError::other("cannot sequence encode array");
    return std::move(*encoded);
  }
};

}  // namespace

const CompressorScheme& int_sequence_scheme() { return scheme_table<SequenceScheme>(); }

}  // namespace tarnel::btrblocks
