// "tarnel.ext.temporal": a timestamp column split into days, seconds and
// sub-seconds, each narrowed and compressed further as children 0, 1 and 2
// of a date-time parts array.
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/extension/extension_temporal.hpp"
#include "tarnel/array/dtype/temporal/temporal_metadata.hpp"
#include "tarnel/btrblocks/scheme_helpers.hpp"
#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/scheme.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/datetime-parts/datetime_parts.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::btrblocks {

namespace {

using compressor::ArrayAndStats;
using compressor::CascadingCompressor;
using compressor::CompressorContext;
using compressor::SchemeEstimate;
using compressor::SchemeId;

struct TemporalScheme {
  static constexpr std::string_view type_name = "TemporalScheme";
  static constexpr SchemeId id{"tarnel.ext.temporal"};
  static constexpr uint64_t nchildren = 3;

  // Timestamps only: dates and times are not split, and neither are
  // timestamps counted in days, which have no seconds to split off.
  static bool matches(const Canonical& canonical) {
    // The kind is checked first, so a column of plain integers or strings is turned down here and
    // never reaches the stop below.
    if (canonical.kind() != CanonicalKind::Extension) return false;
    const DType& dtype = canonical.array().dtype();
    if (!dtype.is_extension()) tarnel_stop("extension array somehow did not have an extension dtype");
    // An extension type that is not temporal gives no metadata, so the emptiness test must come
    // before the two reads through `temporal`.
    const std::optional<TemporalMetadata> temporal = TemporalMetadata::from_ext_dtype(*dtype.as_extension());
    return temporal && temporal->kind == TemporalMetadata::Kind::Timestamp && temporal->unit != TimeUnit::Days;
  }

  // No statistics or sample are needed: whatever `matches` lets through is split.
  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats&, CompressorContext, ExecutionCtx&) {
    return SchemeEstimate::always_use();
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    // An error at any step from here on is returned to the caller; no step falls back to the
    // unsplit column.
    TN_ASSIGN_OR_RETURN(ExtensionArray extension, to_extension(data.array(), exec));
    TN_ASSIGN_OR_RETURN(TemporalArray temporal, TemporalArray::try_from_array(extension.array()));
    // Held as a value of its own because it is moved into the result at the end. It carries the
    // time unit, which the three integer children do not tell by themselves.
    DType dtype = temporal.array().dtype();
    // With a unit of seconds, 90,061 splits into day 1, second 3,661 and sub-second 0.
    TN_ASSIGN_OR_RETURN(datetime_parts::TemporalParts parts, datetime_parts::split_temporal(extension, exec));
    // Pointers into `parts`, so that the loop replaces each part in place. The order matters: the
    // index is also the child number given to the compressor, and it must stay below `nchildren`.
    ArrayRef* split[] = {&parts.days, &parts.seconds, &parts.subseconds};
    for (uint64_t i = 0; i < 3; ++i) {
      // Narrowed before compression, so the integer schemes see the smallest width the values
      // allow: seconds within a day stay below 86,400 and fit 32 bits.
      TN_ASSIGN_OR_RETURN(PrimitiveArray narrowed, narrow_integer_array(*split[i], exec));
      TN_ASSIGN_OR_RETURN(*split[i], compressor.compress_child(std::move(narrowed).into_array(), ctx, id.name, i, exec));
    }
    return datetime_parts::DateTimePartsArray::try_new(std::move(dtype), std::move(parts.days), std::move(parts.seconds),
                                                       std::move(parts.subseconds));
  }
};

}  // namespace

const compressor::CompressorScheme& ext_temporal_scheme() { return compressor::scheme_table<TemporalScheme>(); }

}  // namespace tarnel::btrblocks
