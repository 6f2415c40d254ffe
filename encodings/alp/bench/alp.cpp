// ALP and ALP-RD, each figure beside a baseline measured in the same run:
// decode and encode of 16M doubles against memcpy of the output, the size of
// two-decimal prices against zstd level 3 of the raw doubles, `price < 5000.0`
// on the encoded integers against decode-then-compare, and ALP-RD on random
// doubles against zstd (size and decode); and betweens of 1M values, on ALP
// with patches and on ALP-RD, answered encoded against decode-then-between
// (ALP-RD's answer on its codes, which sessions leave unregistered: it pays
// only for bounds on the edges of its dictionary entries).
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/session/session_assembly.hpp>

#include <tarnel/fastlanes/fastlanes_plugin.hpp>

#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_compress.hpp"
#include "tarnel/alp/alp_decompress.hpp"
#include "tarnel/alp/alp_math.hpp"
#include "tarnel/alp/alp_plugin.hpp"
#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {
namespace {

// 16,777,216 rows, or 128 MiB of doubles, so the whole-column benchmarks work largely from main
// memory, not from cache.
constexpr size_t kRows = 16 * 1024 * 1024;

// Built on first use and shared by the benchmarks, whose execution contexts are created from it.
const TarnelSession& session() {
  static const TarnelSession s = [] {
    SessionAssembly assembly;
    add_array_library_parts(assembly);
    add_alp_session_parts(assembly);
    // ALP-RD's parts are bit-packed: their kernels (a take of a few rows) are FastLanes'.
    fastlanes::add_fastlanes_session_parts(assembly);
    return assembly.build(kDefaultSessionOrder);
  }();
  return s;
}

// Two-decimal prices up to 10000.00.
const std::vector<double>& prices() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(7);
    std::vector<double> out(kRows);
    // Gives 0.00 to 9999.99. Dividing by 100.0, which is exact, yields the double nearest to the
    // two-decimal value; multiplying by 0.01, which has no exact double, could miss it by a
    // rounding step and spoil the decimal form.
    for (double& x : out) x = static_cast<double>(rng() % 1000000) / 100.0;
    return out;
  }();
  return v;
}

// Uniform doubles in [0, 1000): no short decimal form.
const std::vector<double>& real_doubles() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(11);
    std::vector<double> out(kRows);
    // The shift leaves 53 random bits, as many as a double's significand holds, so the conversion
    // is exact and `ldexp` scales it into [0, 1) without rounding.
    for (double& x : out) x = std::ldexp(static_cast<double>(rng() >> 11), -53) * 1000.0;
    return out;
  }();
  return v;
}

ArrayRef prices_array() {
  static const ArrayRef a =
      PrimitiveArray::from_values(std::span<const double>(prices()), Validity::non_nullable()).into_array();
  return a;
}

// Encoded once, on the first call, and then reused, so later benchmarks work on the same integers
// and patches.
const ArrayRef& encoded_prices() {
  static const ArrayRef alp = [] {
    ExecutionCtx ctx(session());
    return *alp_encode(*PrimitiveArray::from_array(prices_array()), std::nullopt, ctx);
  }();
  return alp;
}

void BM_memcpy_output(benchmark::State& state) {
  const std::vector<double>& src = prices();
  // The vector is zeroed on construction, so its pages are already mapped when the timed copies
  // begin.
  std::vector<double> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(double));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size() * sizeof(double)));
}

void BM_alp_decode(benchmark::State& state) {
  const DecodePath path = state.range(0) == 0 ? DecodePath::Portable : DecodePath::Avx512;
  // The check precedes any decoding, and the return is needed because `SkipWithError` only marks
  // the run as failed.
  if (!decode_path_available(path)) {
    state.SkipWithError("path not available");
    return;
  }
  const PrimitiveArray encoded = *PrimitiveArray::from_array(ALPArray::encoded(encoded_prices()));
  const Exponents e = ALPArray::exponents(encoded_prices());
  const std::span<const int64_t> in = encoded.as_slice<int64_t>();
  // An integer slot is as wide as a double, so output bytes per row match those of the memcpy
  // baseline.
  std::vector<int64_t> out(in.size());
  for (auto _ : state) {
    // Decoding is n × 10^f × 10^-e. With e = 14 and f = 12, for example, the integer 1234 becomes
    // 12.34. Only the integers are decoded here; patches are not applied, so this is the kernel's
    // speed and not that of a full array decode.
    decode_into(in, std::span<int64_t>(out), AlpFloat<double>::kPow10[e.f], AlpFloat<double>::kInvPow10[e.e], path);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * sizeof(double)));
}

// Encoded in pieces of range(0) rows, as the compressor sees a column's
// chunks; 16M rows at once mostly measures the kernel's first touch of the
// fresh output pages.
void BM_alp_encode(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const auto piece = static_cast<uint64_t>(state.range(0));
  std::vector<PrimitiveArray> pieces;
  // The slices are cut before timing. A piece of 65,536 rows gives 256 of them, and `kRows` gives
  // one. The `min` shortens the last piece when the size does not divide the column, and the size
  // must be above zero for the loop to advance.
  for (uint64_t start = 0; start < kRows; start += piece) {
    pieces.push_back(*PrimitiveArray::from_array(*prices_array().slice(start, std::min<uint64_t>(kRows, start + piece))));
  }
  for (auto _ : state) {
    for (const PrimitiveArray& p : pieces) benchmark::DoNotOptimize(alp_encode(p, std::nullopt, ctx));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * sizeof(double)));
}

// Bytes of the integers bit-packed over their range (frame of reference),
// plus each patch's index and value.
uint64_t packed_size(const ArrayRef& alp) {
  const PrimitiveArray encoded = *PrimitiveArray::from_array(ALPArray::encoded(alp));
  const std::span<const int64_t> ints = encoded.as_slice<int64_t>();
  // An empty input leaves both ends at 0, which comes out as a width of 0 bits.
  int64_t lo = ints.empty() ? 0 : ints[0];
  int64_t hi = lo;
  for (const int64_t n : ints) {
    lo = std::min(lo, n);
    hi = std::max(hi, n);
  }
  // Subtracting as unsigned keeps the range correct even when it exceeds what `int64_t` can hold.
  // Integers from 0 to 999,999 need 20 bits, which alone would make 64 / 20 = 3.2 times less than
  // the raw doubles.
  const uint64_t bits = std::bit_width(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo));
  const uint64_t patches = ALPArray::patches(alp) ? ALPArray::patches(alp)->num_patches() : 0;
  // Adding 7 rounds the packed bits up to whole bytes. A patch is charged 12 bytes: 8 for the
  // double and 4 for its index.
  return (ints.size() * bits + 7) / 8 + patches * 12;
}

uint64_t zstd_size(const void* data, size_t bytes, std::vector<char>& out) {
  // `ZSTD_compressBound` is the largest size the output can take, so the compression cannot run
  // out of room. `out` keeps that length afterwards; only the returned number of bytes is valid.
  out.resize(ZSTD_compressBound(bytes));
  return ZSTD_compress(out.data(), out.size(), data, bytes, 3);
}

void BM_prices_size(benchmark::State& state) {
  std::vector<char> scratch;
  uint64_t alp = 0;
  // The figures of interest are the two ratios; the time shown is that of scanning the integers
  // for their range.
  for (auto _ : state) alp = packed_size(encoded_prices());
  const uint64_t raw = kRows * sizeof(double);
  const uint64_t zstd = zstd_size(prices().data(), raw, scratch);
  state.counters["alp_ratio"] = static_cast<double>(raw) / static_cast<double>(alp);
  state.counters["zstd3_ratio"] = static_cast<double>(raw) / static_cast<double>(zstd);
}

// Builds the comparison without running it, so the caller decides when it executes. The constant
// needs the length of `values`, whether those are encoded or decoded.
ArrayRef below_5000(const ArrayRef& values) {
  return *binary_array(values, ConstantArray::make(Scalar::primitive(PValue(5000.0), PType::F64, Nullability::NonNullable),
                                                   values.len()),
                       Operator::Lt);
}

void BM_compare_rewritten(benchmark::State& state) {
  ExecutionCtx ctx(session());
  for (auto _ : state) benchmark::DoNotOptimize(execute_until_canonical(below_5000(encoded_prices()), ctx));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void BM_compare_after_decode(benchmark::State& state) {
  ExecutionCtx ctx(session());
  for (auto _ : state) {
    // Decoding sits inside the timed loop on purpose: the rival of the encoded comparison is
    // decode plus compare, not compare alone.
    const ArrayRef decoded = *execute_until_canonical(encoded_prices(), ctx);
    benchmark::DoNotOptimize(execute_until_canonical(below_5000(decoded), ctx));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

const ArrayRef& rd_array() {
  static const ArrayRef rd = [] {
    const std::vector<double>& v = real_doubles();
    // The encoder settles its split and dictionary from the first 65,536 values and is then
    // applied to the whole column. Since the values are independent draws from one distribution,
    // the beginning represents the rest. Left parts the dictionary lacks become patches.
    const ALPRDEncoder encoder = ALPRDEncoder::from_sample(std::span<const double>(v.data(), 65536));
    return *encoder.encode(*PrimitiveArray::from_array(
        PrimitiveArray::from_values(std::span<const double>(v), Validity::non_nullable()).into_array()));
  }();
  return rd;
}

void BM_alprd_decode(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const ArrayRef& rd = rd_array();
  const ALPRDData& data = rd.data<ALPRD>();
  const uint64_t patches = ALPRDArray::patches(rd) ? ALPRDArray::patches(rd)->num_patches() : 0;
  // Codes run from 0 to length - 1, so 8 entries need bit_width(7) = 3 bits and 5 entries also
  // need 3. A dictionary of at most one entry is charged 1 bit, which also keeps an empty one from
  // wrapping around at `- 1`.
  const uint64_t code_bits = data.left_parts_dictionary.len() <= 1 ? 1 : std::bit_width(data.left_parts_dictionary.len() - 1);
  // An estimate for bit-packed parts. With right parts of 52 bits and 3-bit codes, for example, a
  // row takes 55 bits, so the column takes 115,343,360 bytes and the ratio is about 1.16 before
  // patches.
  const uint64_t size = kRows * (data.right_bit_width + code_bits) / 8 + patches * 10;
  for (auto _ : state) benchmark::DoNotOptimize(execute_until_canonical(rd, ctx));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * sizeof(double)));
  state.counters["alprd_ratio"] = static_cast<double>(kRows * sizeof(double)) / static_cast<double>(size);
}

// The reassembly alone, over owned buffers (as the executor hands it freshly
// unpacked children); ORing the same left parts again leaves the bits as they are.
void BM_alprd_decode_kernel(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const ArrayRef& rd = rd_array();
  const ALPRDData& data = rd.data<ALPRD>();
  const PrimitiveArray codes = *PrimitiveArray::from_array(ALPRDArray::left_parts(rd));
  // A private copy, because the kernel writes the finished rows over the right parts; the cached
  // `rd_array` must keep its own for the other benchmarks.
  std::vector<uint64_t> right(PrimitiveArray::from_array(ALPRDArray::right_parts(rd))->as_slice<uint64_t>().begin(),
                              PrimitiveArray::from_array(ALPRDArray::right_parts(rd))->as_slice<uint64_t>().end());
  const std::optional<Patches> patches = ALPRDArray::patches(rd);
  for (auto _ : state) {
    // A row is its dictionary entry, shifted up by the right bit width, combined with its right
    // part. The patches then replace the left parts that the dictionary could not express.
    benchmark::DoNotOptimize(alp_rd_decode(codes.as_slice<uint16_t>(), data.left_parts_dictionary.as_slice(),
                                           data.right_bit_width, std::span<uint64_t>(right), patches, ctx));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * sizeof(double)));
}

void BM_zstd_decode_real(benchmark::State& state) {
  const std::vector<double>& v = real_doubles();
  std::vector<char> compressed;
  // Compressed once, outside the loop. `size` is needed below because `ZSTD_decompress` expects
  // the exact compressed length, while the vector is still as long as the bound.
  const uint64_t size = zstd_size(v.data(), v.size() * sizeof(double), compressed);
  std::vector<double> out(v.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size() * sizeof(double), compressed.data(), size));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * v.size() * sizeof(double)));
  state.counters["zstd3_ratio"] = static_cast<double>(v.size() * sizeof(double)) / static_cast<double>(size);
}

constexpr size_t kBetweenRows = 1024 * 1024;

// The first 1M prices with one row in 200 a value no decimal form holds.
const ArrayRef& patched_prices() {
  static const ArrayRef alp = [] {
    std::vector<double> v(prices().begin(), prices().begin() + kBetweenRows);
    // Row 0 is NaN, row 200 is 200.333..., row 400 is NaN, and so on: 5,243 rows in total. Row
    // 5000 holds 5000.333..., which lies between the bounds 5000 and 5100, so an answer that
    // ignored the patches would be wrong.
    for (size_t i = 0; i < v.size(); i += 200) v[i] = i % 400 == 0 ? std::nan("") : 1.0 / 3.0 + static_cast<double>(i);
    ExecutionCtx ctx(session());
    return *alp_encode(*PrimitiveArray::from_array(
                           PrimitiveArray::from_values(std::span<const double>(v), Validity::non_nullable()).into_array()),
                       std::nullopt, ctx);
  }();
  return alp;
}

const ArrayRef& rd_million() {
  static const ArrayRef rd = [] {
    const std::span<const double> v(real_doubles().data(), kBetweenRows);
    // Sampled from the same first 65,536 values as `rd_array`, so both arrays are encoded from the
    // same sample.
    return *ALPRDEncoder::from_sample(v.first(65536)).encode(
        *PrimitiveArray::from_array(PrimitiveArray::from_values(v, Validity::non_nullable()).into_array()));
  }();
  return rd;
}

ArrayRef bound_of(const ArrayRef& values, double b) {
  return ConstantArray::make(Scalar::primitive(PValue(b), PType::F64, Nullability::NonNullable), values.len());
}

// Includes the lower bound and excludes the upper: 5000.0 matches and 5100.0 does not. It also
// fits the floating-point layout, as [256, 512) is precisely the doubles of one binary exponent,
// whereas 512.0 belongs to the next.
const BetweenOptions kHalfOpen{Strictness::NonStrict, Strictness::Strict};

ArrayRef between_of(const ArrayRef& values, double lo, double hi) {
  return *between_array(values, bound_of(values, lo), bound_of(values, hi), kHalfOpen);
}

// range(0): 0 ALP with patches (prices 5000 .. 5100), 1 ALP-RD (250 .. 260,
// inside the dictionary entry of [256, 512): decoded), 2 ALP-RD 256 .. 512
// (settled by the codes).
const ArrayRef& between_input(int64_t which) { return which == 0 ? patched_prices() : rd_million(); }
// Case 1 straddles 256: its range takes in a part of one exponent's values, so codes alone cannot
// decide the rows. Case 2 begins and ends on such an edge.
double between_lo(int64_t which) { return which == 0 ? 5000.0 : which == 1 ? 250.0 : 256.0; }
double between_hi(int64_t which) { return which == 0 ? 5100.0 : which == 1 ? 260.0 : 512.0; }

void BM_between_encoded(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const int64_t w = state.range(0);
  const ArrayRef& input = between_input(w);
  for (auto _ : state) {
    if (w == 0) {
      // ALP goes through the ordinary expression, where the session picks the encoded kernel. The
      // ALP-RD cases call theirs directly below, since it is not registered.
      benchmark::DoNotOptimize(execute_until_canonical(between_of(input, between_lo(w), between_hi(w)), ctx));
      continue;
    }
    // Declined, it decodes as the session does.
    auto on_codes = alp_rd_between(input, bound_of(input, between_lo(w)), bound_of(input, between_hi(w)), kHalfOpen, ctx);
    // The first `*` opens the result, the second the optional inside it. An empty optional means
    // the kernel declined, as for 250 to 260, and then the time includes the failed attempt as
    // well as decoding and comparing.
    const ArrayRef answer = *on_codes ? **on_codes : between_of(*execute_until_canonical(input, ctx), between_lo(w),
                                                                between_hi(w));
    benchmark::DoNotOptimize(execute_until_canonical(answer, ctx));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBetweenRows));
}

void BM_between_after_decode(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const int64_t w = state.range(0);
  const ArrayRef& input = between_input(w);
  for (auto _ : state) {
    // Decoded anew each round, so the figure holds the full price of answering without the encoded
    // form.
    const ArrayRef decoded = *execute_until_canonical(input, ctx);
    benchmark::DoNotOptimize(execute_until_canonical(between_of(decoded, between_lo(w), between_hi(w)), ctx));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBetweenRows));
}

BENCHMARK(BM_memcpy_output)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_alp_decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The second argument encodes the column as a single piece, to be read against the chunked run.
BENCHMARK(BM_alp_encode)->Arg(65536)->Arg(kRows)->Unit(benchmark::kMillisecond);
// A single pass is enough, as the two ratios do not depend on repetition.
BENCHMARK(BM_prices_size)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compare_rewritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compare_after_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_alprd_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_alprd_decode_kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zstd_decode_real)->Unit(benchmark::kMillisecond);
// The arguments must match those of BM_between_after_decode, because they select both the input
// and its bounds.
BENCHMARK(BM_between_encoded)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_between_after_decode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel::alp
