// Compressing one 1 MiB chunk per data pattern, beside zstd level 3 on the
// same raw bytes. The label names the encodings chosen and the share of the
// time spent choosing (statistics, estimates and samples).

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/compressor/trace.hpp"
#include "tarnel/encodings/builtin_session.hpp"

namespace tarnel::btrblocks {
namespace {

// 1,048,576 bytes in 8-byte values make 131,072 rows.
constexpr uint64_t kRows = (1 << 20) / sizeof(int64_t);

// The values double as benchmark arguments and as indexes into kNames, so both lists must keep the
// same order.
enum Pattern : int { Constant, Sequential, LowCardinality, Runs, Sparse, MostlyNull, Random };
const char* const kNames[] = {"constant", "sequential", "low_cardinality", "runs", "sparse", "95pct_null", "random"};

ArrayRef chunk(int pattern) {
  // The fixed seed gives both benchmarks identical data for a pattern.
  std::mt19937_64 rng(42);
  std::vector<int64_t> v(kRows);
  // A plain bool array, because std::vector<bool> is packed and cannot be viewed as a span of
  // bool.
  std::unique_ptr<bool[]> valid(new bool[kRows]);
  for (uint64_t i = 0; i < kRows; ++i) {
    valid[i] = true;
    switch (pattern) {
      case Constant: v[i] = 7; break;
      case Sequential: v[i] = static_cast<int64_t>(i) * 5; break;
      case LowCardinality: v[i] = static_cast<int64_t>(rng() % 10) * 1000003; break;
      // Runs of 100 equal values cycle through 0 to 16, so row 1700 starts again at 0.
      case Runs: v[i] = static_cast<int64_t>((i / 100) % 17); break;
      case Sparse: v[i] = rng() % 100 == 0 ? static_cast<int64_t>(rng()) : 0; break;
      case MostlyNull:
        // Null rows still hold random values beneath; about one row in 20 is valid.
        v[i] = static_cast<int64_t>(rng() % 1000);
        valid[i] = rng() % 20 == 0;
        break;
      default: v[i] = static_cast<int64_t>(rng()); break;
    }
  }
  Validity validity = pattern == MostlyNull
                          ? Validity::from_array(BoolArray::from_bools(std::span<const bool>(valid.get(), kRows),
                                                                       Validity::non_nullable())
                                                     .into_array())
                          : Validity::non_nullable();
  return PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(v), std::move(validity)).into_array();
}

// Time inside the outermost choosing span: statistics, the verdict pass and sample evaluations.
class ChoosingClock final : public compressor::trace::Receiver {
 public:
  compressor::trace::Level max_level() const override { return compressor::trace::Level::Debug; }
  bool enabled(std::string_view target, compressor::trace::Level level) const override {
    return target == compressor::trace::kTarget && level == compressor::trace::Level::Debug;
  }
  // Choosing spans can nest, so only the outermost one is timed. If one runs from 0 to 10 ms and
  // another inside it from 2 to 5 ms, 10 ms are added, not 13. The mutex guards the state shared
  // by the two span callbacks.
  void span_opened(uint64_t id, const compressor::trace::SpanInfo& info,
                   const std::vector<compressor::trace::Field>&) override {
    std::lock_guard lock(mutex_);
    const std::string_view name = info.name;
    if (name != "generate_stats" && name != "verdict_pass" && name != "scheme_eval") return;
    if (open_.empty()) started_ = std::chrono::steady_clock::now();
    open_[id] = true;
  }
  void span_recorded(uint64_t, const compressor::trace::Field&) override {}
  void span_closed(uint64_t id) override {
    std::lock_guard lock(mutex_);
    // Closing passes only an id. An id missing from open_ belongs to a span that was filtered out
    // by name, and while others remain open the outermost has not ended.
    if (open_.erase(id) == 0 || !open_.empty()) return;
    choosing_ += std::chrono::steady_clock::now() - started_;
  }
  void event(std::string_view, compressor::trace::Level, const std::vector<compressor::trace::Field>&) override {}
  double seconds() const { return std::chrono::duration<double>(choosing_).count(); }

 private:
  std::mutex mutex_;
  std::unordered_map<uint64_t, bool> open_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration choosing_{};
};

// Walks the array tree depth first and writes nested names, such as a(b,c(d)). Empty slots are
// skipped, and first also records whether a bracket was opened and needs closing.
std::string encodings(const ArrayRef& array) {
  std::string out(array.encoding_id().as_str());
  bool first = true;
  for (const ArrayRef& slot : array.slots()) {
    if (!slot) continue;
    out += first ? "(" : ",";
    out += encodings(slot);
    first = false;
  }
  if (!first) out += ")";
  return out;
}

void BM_Compress(benchmark::State& state) {
  const ArrayRef input = chunk(static_cast<int>(state.range(0)));
  ExecutionCtx exec(builtin_session());
  const auto compressor = default_compressor();
  ChoosingClock clock;
  std::string chosen;
  double total = 0;
  for (auto _ : state) {
    compressor::trace::set_receiver(&clock);
    // total covers compress alone, leaving out the receiver calls and the label, and it adds up
    // over the same iterations as clock, so the two can be divided.
    const auto start = std::chrono::steady_clock::now();
    auto out = compressor->compress(input, exec);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Detached before the error check, because the return below destroys clock.
    compressor::trace::set_receiver(nullptr);
    if (!out.ok()) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    chosen = encodings(*out);
    // The floor of 1 avoids dividing by zero when the output holds no bytes.
    state.counters["ratio"] = static_cast<double>(input.nbytes()) / static_cast<double>(std::max<uint64_t>(1, out->nbytes()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.nbytes()));
  state.counters["choosing_share"] = total > 0 ? clock.seconds() / total : 0;
  state.SetLabel(std::string(kNames[state.range(0)]) + " " + chosen);
}

void BM_Zstd3(benchmark::State& state) {
  const ArrayRef input = chunk(static_cast<int>(state.range(0)));
  const auto* host = PrimitiveArray::from_array(input)->buffer().as_host();
  // ZSTD_compressBound gives the worst-case output size, so one buffer allocated outside the timed
  // loop serves every iteration.
  std::vector<uint8_t> out(ZSTD_compressBound(host->len()));
  size_t written = 0;
  for (auto _ : state) {
    written = ZSTD_compress(out.data(), out.size(), host->data(), host->len(), 3);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * host->len()));
  state.counters["ratio"] = static_cast<double>(host->len()) / static_cast<double>(std::max<size_t>(1, written));
  state.SetLabel(kNames[state.range(0)]);
}

// DenseRange includes both ends, so 0 to 6 covers the seven patterns; a new pattern needs a higher
// bound in both registrations.
BENCHMARK(BM_Compress)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zstd3)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel::btrblocks
