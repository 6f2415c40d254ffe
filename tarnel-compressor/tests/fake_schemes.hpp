#pragma once
// Scripted schemes for the compressor's tests: each fake answers what its
// script says and records how it was called.

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/runend/runend.hpp"

namespace tarnel::compressor::test {

struct Script {
  bool matches = true;
  SchemeEstimate::Kind kind = SchemeEstimate::Kind::Skip;
  double ratio = 0.0;
  // What a deferred estimator answers.
  SchemeEstimate::Kind estimator_kind = SchemeEstimate::Kind::Skip;
  double estimator_ratio = 0.0;
  // compress makes an array of nbytes / shrink bytes; 0 makes an empty one.
  double shrink = 2.0;
  bool fail = false;
  bool run_end_result = false;  // compress makes a run-end array (a family's encoding)
  bool fits_whole = false;      // compress first fits itself to the whole array, once
  // compress hands a u32 child of the array's length down the cascade and
  // returns what it became.
  enum class Child : uint8_t { None, Constant, Varied } child = Child::None;
  std::vector<SchemeExclusion> child_exclusions;
  std::vector<SchemeExclusion> ancestor_exclusions;

  // Observations.
  int estimate_calls = 0;
  int estimator_calls = 0;
  int sample_compressions = 0;
  int whole_compressions = 0;
  std::optional<double> best_seen;
  std::vector<uint64_t> fitted_lens;  // the length of each array a fit was made of
};

// What a fitting fake derives from the array it fits.
struct Fit {
  uint64_t len = 0;
};

inline constexpr std::string_view kFakeNames[] = {"fake.a", "fake.b", "fake.c", "fake.d"};

template <int I>
struct Fake {
  static inline Script script;
  static constexpr std::string_view type_name = "FakeScheme";
  static constexpr SchemeId id{kFakeNames[I]};

  static bool matches(const Canonical&) { return script.matches; }
  static std::vector<SchemeExclusion> child_exclusions() { return script.child_exclusions; }
  static std::vector<SchemeExclusion> ancestor_exclusions() { return script.ancestor_exclusions; }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats&, CompressorContext, ExecutionCtx&) {
    script.estimate_calls += 1;
    switch (script.kind) {
      case SchemeEstimate::Kind::Estimator:
        return SchemeEstimate::deferred([](const CascadingCompressor&, const ArrayAndStats&, std::optional<double> best,
                                           CompressorContext, ExecutionCtx&) -> TarnelResult<SchemeEstimate> {
          script.estimator_calls += 1;
          script.best_seen = best;
          SchemeEstimate answer;
          answer.kind = script.estimator_kind;
          answer.ratio = script.estimator_ratio;
          return answer;
        });
      default: {
        SchemeEstimate answer;
        answer.kind = script.kind;
        answer.ratio = script.ratio;
        return answer;
      }
    }
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    (ctx.is_sample ? script.sample_compressions : script.whole_compressions) += 1;
    if (script.fail) return TarnelError::other("scripted failure");
    if (script.child != Script::Child::None) {
      std::vector<uint32_t> values(data.array().len(), 7);
      if (script.child == Script::Child::Varied) {
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>(i * 2654435761u);
      }
      ArrayRef child =
          PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(values), Validity::non_nullable()).into_array();
      return compressor.compress_child(std::move(child), std::move(ctx), id.name, 0, exec);
    }
    if (script.fits_whole) {
      const ArrayAndStats& whole = data.whole();
      TN_TRY(whole.derived<Fit>([&]() -> TarnelResult<Fit> {
        script.fitted_lens.push_back(whole.array().len());
        return Fit{whole.array().len()};
      }));
    }
    if (script.run_end_result) {
      const uint64_t len = data.array().len();
      ArrayRef ends = PrimitiveArray::from_values<uint64_t>({len}, Validity::non_nullable()).into_array();
      ArrayRef values = PrimitiveArray::from_values<uint32_t>({0}, Validity::non_nullable()).into_array();
      return runend::RunEndArray::new_unchecked(std::move(ends), std::move(values), 0, len);
    }
    const uint64_t bytes =
        script.shrink == 0 ? 0 : static_cast<uint64_t>(std::llround(data.array().nbytes() / script.shrink));
    std::vector<uint8_t> out(bytes, 0);
    return PrimitiveArray::from_values<uint8_t>(std::span<const uint8_t>(out), Validity::non_nullable()).into_array();
  }
};

inline void reset_fakes() {
  Fake<0>::script = {};
  Fake<1>::script = {};
  Fake<2>::script = {};
  Fake<3>::script = {};
}

inline std::vector<SchemeRef> fake_list(int count) {
  std::vector<SchemeRef> list = {&scheme_table<Fake<0>>(), &scheme_table<Fake<1>>(), &scheme_table<Fake<2>>(),
                                 &scheme_table<Fake<3>>()};
  list.resize(count);
  return list;
}

}  // namespace tarnel::compressor::test
