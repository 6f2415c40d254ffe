/*
 * Pairs a canonical array with statistics generated on first request and kept for later ones. Each
 * getter hands the shared cache a closure; when the closure runs, it opens a trace span, converts
 * the array to its typed form and calls that type's generator. An array of the wrong kind stops
 * the program, while a failed generation comes back as an error with context. A sample gets a
 * cache of its own and a link back to the whole array.
 */
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/compressor/trace.hpp"

namespace tarnel::compressor {
namespace {

constexpr std::string_view kCanonicalByConstruction = "the array is guaranteed to already be canonical by construction";

constexpr std::string_view kStatsKindField[] = {"stats_kind"};
// A Span keeps a pointer to its SpanInfo, so this has to outlive every span opened from it;
// namespace scope gives it static storage.
constexpr trace::SpanInfo kGenerateStatsSpan{"generate_stats", trace::kTarget, trace::Level::Debug, kStatsKindField};

trace::Span stats_span(std::string_view kind) {
  return trace::span(kGenerateStatsSpan, [kind] { return trace::Fields{{"stats_kind", kind}}; });
}

// Being noreturn, this lets callers dereference their optional straight after the check.
[[noreturn]] void stop_not_canonical() { tarnel_panic(TarnelError::assertion_failed(std::string(kCanonicalByConstruction))); }

// A generation that fails is a fault of the compressor, not of the data; it is
// returned (never stopped on) under the name of the generation that failed.
template <class S>
TarnelResult<S> should_not_fail(TarnelResult<S> generated, std::string_view message) {
  if (!generated.ok()) return std::move(generated).take_error().with_context(std::string(message));
  return generated;
}

}  // namespace

ArrayAndStats::ArrayAndStats(ArrayRef array, bool count_distinct_values)
    : ArrayAndStats(std::move(array), count_distinct_values ? DistinctCounting::UpToLimit : DistinctCounting::None) {}

ArrayAndStats::ArrayAndStats(ArrayRef array, DistinctCounting counting)
    : array_(std::move(array)), cache_(std::make_shared<StatsCache>()), counting_(counting) {
  // Reads the member, since the parameter was moved from in the initialiser list.
  if (!array_.is_canonical()) tarnel_stop("ArrayAndStats should only be created with canonical arrays");
}

ArrayAndStats ArrayAndStats::sample(ArrayRef sample, DistinctCounting counting) const {
  ArrayAndStats stats(std::move(sample), counting);
  // The sample's own cache starts empty, so its figures describe the sampled rows only; the full
  // array's figures are reached through whole_.
  stats.whole_ = std::make_shared<const ArrayAndStats>(whole());
  return stats;
}

PrimitiveArray ArrayAndStats::array_as_primitive() const {
  auto primitive = PrimitiveArray::from_array(array_);
  if (!primitive) stop_not_canonical();
  return std::move(*primitive);
}

VarBinViewArray ArrayAndStats::array_as_varbinview() const {
  auto view = VarBinViewArray::from_array(array_);
  if (!view) stop_not_canonical();
  return std::move(*view);
}

TarnelResult<std::shared_ptr<const BoolStats>> ArrayAndStats::bool_stats(ExecutionCtx& ctx) const {
  return cache_->get_or_generate<BoolStats>([&]() -> TarnelResult<BoolStats> {
    // Opened inside the closure, so a request answered from the cache records no span. The local
    // must live until generate returns, because its destructor closes the span.
    trace::Span span = stats_span("tarnel_compressor::stats::bool::BoolStats");
    auto array = BoolArray::from_array(array_);
    if (!array) stop_not_canonical();
    return should_not_fail(BoolStats::generate(*array, ctx), "BoolStats shouldn't fail");
  });
}

TarnelResult<std::shared_ptr<const IntegerStats>> ArrayAndStats::integer_stats(ExecutionCtx& ctx) const {
  // The lookup names only the statistics type, not the counting mode. That works because counting_
  // is set with the cache in the constructor, and sample() builds a new object for a different
  // mode.
  return cache_->get_or_generate<IntegerStats>([&]() -> TarnelResult<IntegerStats> {
    trace::Span span = stats_span("tarnel_compressor::stats::integer::IntegerStats");
    return should_not_fail(IntegerStats::generate_opts(array_as_primitive(), counting_, ctx),
                           "IntegerStats::generate_opts should not fail");
  });
}

TarnelResult<std::shared_ptr<const FloatStats>> ArrayAndStats::float_stats(ExecutionCtx& ctx) const {
  return cache_->get_or_generate<FloatStats>([&]() -> TarnelResult<FloatStats> {
    trace::Span span = stats_span("tarnel_compressor::stats::float::FloatStats");
    return should_not_fail(FloatStats::generate_opts(array_as_primitive(), counting_, ctx),
                           "FloatStats::generate_opts should not fail");
  });
}

// The distinct count here is an estimate: "apple1" and "apple2" share their length and first four
// bytes, so they count as one.
TarnelResult<std::shared_ptr<const StringStats>> ArrayAndStats::string_stats(ExecutionCtx& ctx) const {
  return cache_->get_or_generate<StringStats>([&]() -> TarnelResult<StringStats> {
    trace::Span span = stats_span("tarnel_compressor::stats::varbinview::StringStats");
    return should_not_fail(StringStats::generate_opts(array_as_varbinview(), counting_, ctx),
                           "StringStats::generate_opts should not fail");
  });
}

}  // namespace tarnel::compressor
