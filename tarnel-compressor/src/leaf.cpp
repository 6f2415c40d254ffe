// Leaf compression: one value-holding canonical array, the constant shortcut
// or the best scheme by estimated ratio.

#include <algorithm>
#include <cmath>
#include <optional>

#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/sample.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/compressor/trace.hpp"

namespace tarnel::compressor {
namespace {

constexpr std::string_view kConstantSchemeName = "tarnel.compressor.constant";

constexpr trace::SpanInfo kVerdictPassSpan{"verdict_pass", trace::kTarget, trace::Level::Debug, {}};
constexpr std::string_view kSchemeEvalFields[] = {"scheme_candidate"};
constexpr trace::SpanInfo kSchemeEvalSpan{"scheme_eval", trace::kTarget, trace::Level::Debug, kSchemeEvalFields};
constexpr std::string_view kWinnerFields[] = {"scheme_chosen",  "input_nbytes",   "compressed_nbytes",
                                              "estimated_ratio", "achieved_ratio", "accepted"};
constexpr trace::SpanInfo kWinnerSpan{"winner_compress", trace::kTarget, trace::Level::Debug, kWinnerFields};

struct Best {
  SchemeRef scheme = nullptr;
  std::optional<double> ratio;  // none after AlwaysUse
};

// A ratio counts when finite and above 1; a later scheme wins only when strictly better.
void offer(Best& best, SchemeRef scheme, double ratio) {
  if (!std::isfinite(ratio) || !(ratio > 1.0)) return;
  if (best.scheme == nullptr || ratio > *best.ratio) best = Best{scheme, ratio};
}

TarnelResult<bool> is_constant_leaf(const ArrayAndStats& stats, ExecutionCtx& exec) {
  const DType& dtype = stats.array().dtype();
  if (dtype.is_boolean()) {
    TN_ASSIGN_OR_RETURN(auto s, stats.bool_stats(exec));
    return s->value_count > 0 && (s->true_count == 0 || s->true_count == s->value_count);
  }
  if (dtype.is_int()) {
    TN_ASSIGN_OR_RETURN(auto s, stats.integer_stats(exec));
    if (auto distinct = s->distinct_count()) return *distinct == 1;
    TN_ASSIGN_OR_RETURN(const uint64_t range, s->max_minus_min());
    return range == 0;
  }
  if (dtype.is_float()) {
    TN_ASSIGN_OR_RETURN(auto s, stats.float_stats(exec));
    if (s->distinct_values) return s->distinct_values->distinct_count == 1;
    return is_constant(stats.array(), exec);
  }
  if (dtype.is_utf8() || dtype.is_binary()) {
    TN_ASSIGN_OR_RETURN(auto s, stats.string_stats(exec));
    if (s->estimated_distinct_count && *s->estimated_distinct_count > 1) return false;
    return is_constant(stats.array(), exec);
  }
  return is_constant(stats.array(), exec);
}

std::optional<CompressorContext> capture_context_for_errors(const CompressorContext& ctx) {
  if (!trace::enabled(trace::kTarget, trace::Level::Error)) return std::nullopt;
  return ctx;
}

trace::Span open_winner_span(std::string_view scheme_chosen, uint64_t input_nbytes) {
  return trace::span(kWinnerSpan, [&] {
    return trace::Fields{{"scheme_chosen", scheme_chosen}, {"input_nbytes", input_nbytes}};
  });
}

void record_winner(const trace::Span& span, uint64_t compressed_nbytes, std::optional<double> estimated_ratio,
                   std::optional<double> achieved_ratio, bool accepted) {
  if (!span.is_enabled()) return;
  span.record({"compressed_nbytes", compressed_nbytes});
  if (estimated_ratio) span.record({"estimated_ratio", *estimated_ratio});
  if (achieved_ratio) span.record({"achieved_ratio", *achieved_ratio});
  span.record({"accepted", accepted});
}

std::optional<double> achieved(uint64_t input_nbytes, uint64_t compressed_nbytes) {
  if (compressed_nbytes == 0) return std::nullopt;
  return static_cast<double>(input_nbytes) / static_cast<double>(compressed_nbytes);
}

void report_failure(std::string_view message, SchemeRef scheme, const std::optional<CompressorContext>& captured,
                    const TarnelError& error, std::optional<uint64_t> before_nbytes) {
  if (!captured) return;
  trace::event(trace::Level::Error, [&] {
    trace::Fields fields{{"message", message}, {"scheme", scheme->id().name}};
    if (before_nbytes) fields.emplace_back("before_nbytes", *before_nbytes);
    fields.emplace_back("cascade_path", captured->fmt_display_path());
    fields.emplace_back("cascade_depth", static_cast<uint64_t>(captured->path.size()));
    fields.emplace_back("error", error.to_string());
    return fields;
  });
}

// Whether every node of `array` has a registered plug-in: anything else (a
// lazy scalar-function array, say) could not be written as itself.
bool has_plugins(const ArrayRef& array, const ArrayRegistry& registry) {
  if (!registry.find(array.encoding_id())) return false;
  for (const ArrayRef& slot : array.slots()) {
    if (slot && !has_plugins(slot, registry)) return false;
  }
  return true;
}

}  // namespace

TarnelResult<ArrayRef> encode_constant(const ArrayRef& array, ExecutionCtx& exec) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  const uint64_t n = array.len();
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(n, exec));
  const std::optional<uint64_t> first = mask.first();
  if (!first) return ConstantArray::make(Scalar::null(array.dtype()), n);
  TN_ASSIGN_OR_RETURN(Scalar value, array.scalar_at(*first, exec));
  ArrayRef constant = ConstantArray::make(std::move(value), n);
  if (mask.true_count() == n) return constant;
  return MaskedArray::try_new(std::move(constant), std::move(validity), exec);
}

// The leaf's state after the immediate verdicts; `outcome` says whether a
// scheme is to be chosen at all.
struct CascadingCompressor::LeafVerdicts {
  enum class Outcome : uint8_t {
    Unchanged,  // empty, or no scheme may encode it: `array` as it is
    AllNull,    // every row null
    Constant,   // one valid value
    Schemes,    // `best` and `deferred` say which schemes may win
  };
  Outcome outcome = Outcome::Unchanged;
  ArrayRef array;
  std::optional<ArrayAndStats> stats;
  uint64_t input_nbytes = 0;
  Best best;
  bool always_use = false;
  std::vector<std::pair<SchemeRef, DeferredEstimator>> deferred;
};

TarnelResult<CascadingCompressor::LeafVerdicts> CascadingCompressor::leaf_verdicts(Canonical canonical,
                                                                                   CompressorContext& ctx,
                                                                                   ExecutionCtx& exec) const {
  using Outcome = LeafVerdicts::Outcome;
  LeafVerdicts v;
  const std::vector<SchemeRef> candidates = eligible_schemes(canonical, ctx);
  v.array = std::move(canonical).into_array();
  if (v.array.is_empty()) return v;
  TN_ASSIGN_OR_RETURN(bool all_invalid, v.array.all_invalid(exec));
  if (all_invalid) {
    v.outcome = Outcome::AllNull;
    return v;
  }
  v.input_nbytes = v.array.nbytes();
  bool wants_distinct = false;
  for (SchemeRef scheme : candidates) wants_distinct = scheme->needs_distinct_values() || wants_distinct;
  ctx.wants_distinct_values = wants_distinct;
  const ArrayAndStats& stats = v.stats.emplace(v.array, wants_distinct);

  if (!ctx.is_sample) {
    TN_ASSIGN_OR_RETURN(bool constant, is_constant_leaf(stats, exec));
    if (constant) {
      v.outcome = Outcome::Constant;
      return v;
    }
  } else {
    TN_TRY(ctx.note_skipped_road([&] { return is_constant_leaf(stats, exec); }));
  }
  if (candidates.empty()) return v;

  v.outcome = Outcome::Schemes;
  trace::Span verdicts = trace::span(kVerdictPassSpan);
  for (SchemeRef scheme : candidates) {
    TN_ASSIGN_OR_RETURN(SchemeEstimate estimate, scheme->estimate_ratio(stats, ctx, exec));
    switch (estimate.kind) {
      case SchemeEstimate::Kind::Skip:
        break;
      case SchemeEstimate::Kind::AlwaysUse:
        v.best = Best{scheme, std::nullopt};
        v.always_use = true;
        break;
      case SchemeEstimate::Kind::Ratio:
        offer(v.best, scheme, estimate.ratio);
        break;
      case SchemeEstimate::Kind::Sample:
        v.deferred.emplace_back(scheme, nullptr);
        break;
      case SchemeEstimate::Kind::Estimator:
        v.deferred.emplace_back(scheme, std::move(estimate.estimator));
        break;
    }
    if (v.always_use) break;
  }
  return v;
}

TarnelResult<std::optional<ArrayRef>> CascadingCompressor::leaf_if_root_may_be(
    Canonical canonical, std::span<const std::string_view> schemes, ExecutionCtx& exec) const {
  CompressorContext ctx = CompressorContext::root();
  TN_ASSIGN_OR_RETURN(LeafVerdicts v, leaf_verdicts(std::move(canonical), ctx, exec));
  const auto named = [&](SchemeRef scheme) {
    return std::find(schemes.begin(), schemes.end(), scheme->id().name) != schemes.end();
  };
  const bool may = v.outcome == LeafVerdicts::Outcome::Schemes &&
                   ((v.best.scheme != nullptr && named(v.best.scheme)) ||
                    (!v.always_use && std::any_of(v.deferred.begin(), v.deferred.end(),
                                                  [&](const auto& d) { return named(d.first); })));
  if (!may) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef compressed, compress_leaf_from(std::move(v), std::move(ctx), exec));
  return std::optional<ArrayRef>(std::move(compressed));
}

TarnelResult<ArrayRef> CascadingCompressor::compress_leaf(Canonical canonical, CompressorContext ctx,
                                                          ExecutionCtx& exec) const {
  TN_ASSIGN_OR_RETURN(LeafVerdicts v, leaf_verdicts(std::move(canonical), ctx, exec));
  return compress_leaf_from(std::move(v), std::move(ctx), exec);
}

TarnelResult<ArrayRef> CascadingCompressor::compress_leaf_from(LeafVerdicts v, CompressorContext ctx,
                                                               ExecutionCtx& exec) const {
  using Outcome = LeafVerdicts::Outcome;
  ArrayRef& array = v.array;
  switch (v.outcome) {
    case Outcome::Unchanged:
      return array;
    case Outcome::AllNull:
      return ConstantArray::make(Scalar::null(array.dtype()), array.len());
    case Outcome::Constant: {
      trace::Span span = open_winner_span(kConstantSchemeName, v.input_nbytes);
      TN_ASSIGN_OR_RETURN(ArrayRef encoded, encode_constant(array, exec));
      const uint64_t size = encoded.nbytes();
      const bool accepted = size < v.input_nbytes;
      record_winner(span, size, std::nullopt, achieved(v.input_nbytes, size), accepted);
      return accepted ? encoded : array;
    }
    case Outcome::Schemes:
      break;
  }
  const uint64_t input_nbytes = v.input_nbytes;
  ArrayAndStats& stats = *v.stats;
  Best& best = v.best;
  bool& always_use = v.always_use;
  std::vector<std::pair<SchemeRef, DeferredEstimator>>& deferred = v.deferred;

  // One sample for every scheme that measures one: it is drawn the same way
  // each time (a fixed seed), and drawing it slices the array a dozen times.
  std::optional<ArrayRef> drawn;
  // The measured compression of the best scheme when it is what that
  // scheme's compression in `ctx` gives: over thousands of small files (a
  // partitioned COPY) every column would otherwise be compressed twice.
  struct Kept {
    SchemeRef scheme;
    ArrayRef result;
    bool departed;  // only in a sample context: the result skipped a road, and so does `ctx`
  };
  std::optional<Kept> kept;
  // The measured array is the same for every scheme: its statistics are
  // made once for each way of counting distinct values.
  std::optional<ArrayAndStats> sample_stats_by[2];
  for (size_t i = 0; i < deferred.size() && !always_use; ++i) {
    SchemeRef scheme = deferred[i].first;
    trace::Span eval =
        trace::span(kSchemeEvalSpan, [&] { return trace::Fields{{"scheme_candidate", scheme->id().name}}; });
    if (deferred[i].second) {
      TN_ASSIGN_OR_RETURN(SchemeEstimate estimate, deferred[i].second(*this, stats, best.ratio, ctx, exec));
      if (estimate.kind == SchemeEstimate::Kind::AlwaysUse) {
        best = Best{scheme, std::nullopt};
        always_use = true;
      } else if (estimate.kind == SchemeEstimate::Kind::Ratio) {
        offer(best, scheme, estimate.ratio);
      }
      continue;
    }
    ArrayRef sample = array;
    if (!ctx.is_sample) {
      if (!drawn) {
        TN_ASSIGN_OR_RETURN(ArrayRef first, sample_array(array, exec));
        drawn.emplace(std::move(first));
      }
      sample = *drawn;
    } else {
      TN_TRY(ctx.note_skipped_road([&]() -> TarnelResult<bool> { return array.len() > sample_size(array.len()); }));
    }
    // The scheme compresses the sample whatever the sample's own statistics
    // would have it estimate, so the distinct values it needs must all be
    // there: a sample of a column with few distinct values can itself be
    // mostly distinct.
    std::optional<ArrayAndStats>& measured = sample_stats_by[scheme->needs_distinct_values() ? 1 : 0];
    if (!measured) {
      measured.emplace(
          stats.sample(sample, scheme->needs_distinct_values() ? DistinctCounting::All : DistinctCounting::None));
    }
    const ArrayAndStats& sample_stats = *measured;
    const std::optional<CompressorContext> captured = capture_context_for_errors(ctx);
    // A measurement of the whole array in a sample context is the winner's
    // compression there; outside one, it is so while it records no road that
    // only a sample context skips. (A scheme's compression reads no distinct
    // values but those it declared to need, and it is measured only where the
    // working statistics count them all.)
    const bool whole = sample.len() == array.len();
    bool departed = false;
    CompressorContext sample_ctx = ctx;
    sample_ctx.is_sample = true;
    // Nothing to record where the working context has departed already.
    sample_ctx.departed =
        whole && (!ctx.is_sample || (ctx.departed != nullptr && !*ctx.departed)) ? &departed : nullptr;
    TarnelResult<ArrayRef> compressed = scheme->compress(*this, sample_stats, std::move(sample_ctx), exec);
    if (!compressed.ok()) {
      report_failure("sample.compress_failed", scheme, captured, compressed.error(), std::nullopt);
      return std::move(compressed).take_error();
    }
    const uint64_t before = sample.nbytes();
    const uint64_t after = compressed->nbytes();
    if (after == 0) {
      trace::event(trace::Level::Debug, [&] {
        return trace::Fields{{"message", "sample.result"},
                             {"scheme", scheme->id().name},
                             {"sampled_before", before},
                             {"sampled_after", uint64_t{0}}};
      });
      continue;
    }
    const SchemeRef previous = best.scheme;
    offer(best, scheme, static_cast<double>(before) / static_cast<double>(after));
    if (best.scheme == previous) continue;
    kept.reset();
    if (whole && (ctx.is_sample || !departed)) kept.emplace(Kept{scheme, std::move(compressed).value(), departed});
  }

  if (best.scheme == nullptr) return std::move(stats).into_array();

  const std::optional<CompressorContext> captured = capture_context_for_errors(ctx);
  trace::Span span = open_winner_span(best.scheme->id().name, input_nbytes);
  const bool reuse = kept && kept->scheme == best.scheme;
  if (reuse && kept->departed && ctx.departed != nullptr) *ctx.departed = true;
  TarnelResult<ArrayRef> result = reuse ? TarnelResult<ArrayRef>(std::move(kept->result))
                                        : best.scheme->compress(*this, stats, ctx, exec);
  if (!result.ok()) {
    report_failure("scheme.compress_failed", best.scheme, captured, result.error(), input_nbytes);
    return std::move(result).take_error();
  }
  const uint64_t compressed_nbytes = result->nbytes();
  const bool accepted =
      compressed_nbytes < input_nbytes && has_plugins(*result, array_registry(exec.session()));
  record_winner(span, compressed_nbytes, best.ratio, achieved(input_nbytes, compressed_nbytes), accepted);
  if (!accepted) return array;
  return std::move(result).value();
}

}  // namespace tarnel::compressor
