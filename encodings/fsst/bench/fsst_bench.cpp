// FSST beside its baselines, measured in the same run: decoding against a
// memcpy of the decoded bytes, the compressed size against zstd level 3 of
// the same column, and LIKE and equality on codes against decoding first.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/like/like.hpp>
#include <tarnel/array/scalar_fn/typed.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/btrblocks/builder.hpp>
#include <tarnel/encodings/builtin_session.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/fsst/fsst.hpp"
#include "tarnel/fsst/fsst_compress.hpp"
#include "tarnel/fsst/fsst_compute.hpp"
#include "tarnel/fsst/fsst_plugin.hpp"

namespace tarnel::fsst {
namespace {

// Builds eight synthetic string columns and times how FSST decodes, trains, encodes and filters
// them, next to baselines on the same data. Generator functions fill a column from a fixed seed.
// column() makes each one on first use, trains a table, compresses the rows and caches the result,
// so benchmarks share one copy and its setup stays outside their timed loops. The benchmark
// argument is the column index, except in the LIKE pair, where it picks a pattern. Throughput is
// reported in decoded bytes, also when the work runs on codes, so rates for the same column
// compare directly.
constexpr size_t kRows = 100000;

// Built once, on the first call, and shared by the benchmarks that need a context. It holds the
// array library and FSST parts only; BM_CompressedSize takes builtin_session() for its compressor
// step instead.
const TarnelSession& session() {
  static const TarnelSession s = [] {
    SessionAssembly assembly;
    add_array_library_parts(assembly);
    add_fsst_session_parts(assembly);
    return assembly.build(kDefaultSessionOrder);
  }();
  return s;
}

// A linear congruential step modulo 2^64 that updates the caller's state and returns its top 31
// bits. The low bits are dropped because they are weak: with an odd multiplier and an odd
// increment the lowest bit simply alternates, which would show in a draw such as next(s) % 2.
uint64_t next(uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return state >> 33;
}

std::vector<std::string> emails() {
  static const char* kFirst[] = {"james", "mary", "robert", "patricia", "john", "jennifer", "michael", "linda",
                                 "david", "elizabeth", "william", "barbara", "richard", "susan", "joseph", "jessica"};
  static const char* kLast[] = {"smith", "johnson", "williams", "brown", "jones", "garcia", "miller", "davis",
                                "rodriguez", "martinez", "hernandez", "lopez", "gonzalez", "wilson", "anderson"};
  static const char* kHosts[] = {"gmail.com", "yahoo.com", "hotmail.com", "outlook.com", "example.org",
                                 "company.co.uk", "university.edu", "mail.ru"};
  std::vector<std::string> out;
  uint64_t s = 1;
  for (size_t i = 0; i < kRows; ++i) {
    std::string e = std::string(kFirst[next(s) % 16]) + (next(s) % 2 ? "." : "_") + kLast[next(s) % 15];
    if (next(s) % 3 == 0) e += std::to_string(next(s) % 1000);
    out.push_back(e + "@" + kHosts[next(s) % 8]);
  }
  return out;
}

std::vector<std::string> urls() {
  static const char* kSites[] = {"https://www.example.com", "https://shop.example.net", "http://blog.example.org",
                                 "https://news.example.co.uk", "https://api.example.io"};
  static const char* kPaths[] = {"/products/", "/articles/", "/users/", "/search?q=", "/category/", "/2024/06/"};
  static const char* kWords[] = {"shoes", "laptop", "garden", "summer-sale", "kitchen", "review", "travel", "music"};
  std::vector<std::string> out;
  uint64_t s = 7;
  for (size_t i = 0; i < kRows; ++i) {
    std::string u = std::string(kSites[next(s) % 5]) + kPaths[next(s) % 6] + kWords[next(s) % 8];
    if (next(s) % 2) u += "-" + std::to_string(next(s) % 100000);
    if (next(s) % 4 == 0) u += "?utm_source=newsletter&utm_medium=email";
    out.push_back(u);
  }
  return out;
}

// Columns shaped like the realistic test table's (testing/data/realistic_table.sql).
std::vector<std::string> numbered_emails() {
  static const char* kHosts[] = {"gmail.com", "yahoo.com", "outlook.com", "example.org", "company.co.uk", "mail.ru"};
  std::vector<std::string> out;
  uint64_t s = 11;
  for (size_t i = 0; i < kRows; ++i) out.push_back("user" + std::to_string(next(s) % 200000) + "@" + kHosts[next(s) % 6]);
  return out;
}

std::vector<std::string> tracked_urls() {
  static const char* kSites[] = {"shop", "news", "blog", "docs", "api"};
  static const char* kPaths[] = {"products", "articles", "users", "search"};
  static const char* kSources[] = {"google", "newsletter", "twitter", "direct"};
  std::vector<std::string> out;
  uint64_t s = 13;
  for (size_t i = 0; i < kRows; ++i) {
    out.push_back(std::string("https://www.") + kSites[next(s) % 5] + ".example.com/" + kPaths[next(s) % 4] + "/" +
                  std::to_string(next(s) % 100000) + "?utm_source=" + kSources[next(s) % 4]);
  }
  return out;
}

std::vector<std::string> comments() {
  static const char* kWords[] = {"the",     "order",   "arrived", "late",      "and",     "was",      "damaged",
                                 "please",  "refund",  "great",   "service",   "fast",    "delivery", "will",
                                 "buy",     "again",   "not",     "what",      "I",       "expected", "quality",
                                 "is",      "good",    "box",     "missing",   "item",    "color",    "size",
                                 "fits",    "well",    "thanks",  "for",       "the",     "quick",    "reply",
                                 "product", "works",   "as",      "described", "recommend"};
  std::vector<std::string> out;
  uint64_t s = 17;
  for (size_t i = 0; i < kRows; ++i) {
    // Three to twelve words: the draw modulo 10 gives 0 to 9. "the" stands twice in the table, so
    // it comes up twice as often as any other word.
    const uint64_t words = 3 + next(s) % 10;
    std::string c;
    for (uint64_t w = 0; w < words; ++w) c += (w ? " " : "") + std::string(kWords[next(s) % 40]);
    out.push_back(c);
  }
  return out;
}

// Only eight distinct values over all the rows, so each one repeats thousands of times.
std::vector<std::string> statuses() {
  static const char* kStatus[] = {"pending", "shipped", "delivered", "cancelled",
                                  "returned", "processing", "on_hold", "refunded"};
  std::vector<std::string> out;
  uint64_t s = 19;
  for (size_t i = 0; i < kRows; ++i) out.push_back(kStatus[next(s) % 8]);
  return out;
}

// Short names: values that never fill a whole word.
std::vector<std::string> names() {
  static const char* kNames[] = {"Ann", "Bo", "Cy", "Dee", "Eli", "Fay", "Gus", "Hal", "Ivy", "Jo", "Kim", "Lou",
                                 "Max", "Ned", "Olga", "Pia", "Quinn", "Rosa", "Sam", "Tove", "Ugo", "Vera"};
  std::vector<std::string> out;
  uint64_t s = 23;
  for (size_t i = 0; i < kRows; ++i) out.push_back(kNames[next(s) % 22]);
  return out;
}

// Long texts of a few hundred to two thousand bytes.
std::vector<std::string> long_texts() {
  static const char* kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
                                 "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore",
                                 "magna", "aliqua", "enim", "ad", "minim", "veniam", "quis", "nostrud"};
  std::vector<std::string> out;
  uint64_t s = 29;
  // 5,000 rows rather than kRows. Code that indexes a fixed row or pairs a column with text(),
  // which is kRows long, must not be used on this column.
  for (size_t i = 0; i < kRows / 20; ++i) {
    const uint64_t words = 30 + next(s) % 300;
    std::string t;
    // The first word takes no separator and no extra draw. Later words are preceded by ". " about
    // once in nine times and by a space otherwise.
    for (uint64_t w = 0; w < words; ++w) t += (w ? (next(s) % 9 == 0 ? ". " : " ") : "") + std::string(kWords[next(s) % 25]);
    out.push_back(t);
  }
  return out;
}

// The views point into the caller's strings, which must stay alive during the call. Every entry is
// set, which is what lets the type be NonNullable.
ArrayRef strings(const std::vector<std::string>& values) {
  std::vector<std::optional<std::string_view>> views(values.begin(), values.end());
  return VarBinViewArray::from_values(views, DType::utf8(Nullability::NonNullable)).into_array();
}

// One data set in its three forms: the source strings, the uncompressed view array and the FSST
// array, all with the same rows in the same order. raw_bytes is the sum of the value sizes and the
// basis of the throughput figures.
struct Column {
  std::vector<std::string> values;
  ArrayRef plain;
  ArrayRef fsst;
  uint64_t raw_bytes = 0;
};

// The count, kColumnNames and kMakers in column() must change together and keep one order, since
// the index is what ties a label to its data.
constexpr int kColumns = 8;
const char* const kColumnNames[kColumns] = {"emails",   "urls",     "numbered_emails", "tracked_urls",
                                            "comments", "statuses", "names",           "long_texts"};

// Returns a reference into a static array, valid until the program ends. Nothing locks the fill,
// so it relies on calls from one thread, as with the registrations here, which ask for no threads.
const Column& column(int which) {
  static Column columns[kColumns];
  Column& c = columns[which];
  // The compressed array doubles as the "already built" flag. The fill must run once per column,
  // because raw_bytes is added to and never reset.
  if (!c.fsst) {
    static std::vector<std::string> (*const kMakers[kColumns])() = {
        emails, urls, numbered_emails, tracked_urls, comments, statuses, names, long_texts};
    c.values = kMakers[which]();
    c.plain = strings(c.values);
    ExecutionCtx ctx(session());
    const FsstCompressor compressor = *fsst_train_compressor(c.plain, ctx);
    c.fsst = *fsst_compress(c.plain, compressor, ctx);
    for (const auto& v : c.values) c.raw_bytes += v.size();
  }
  return c;
}

const char* name_of(int which) { return kColumnNames[which]; }

void BM_Decode(benchmark::State& state) {
  const Column& c = column(static_cast<int>(state.range(0)));
  ExecutionCtx ctx(session());
  // c.fsst is left as it is, so each iteration decodes the same array from the start.
  for (auto _ : state) benchmark::DoNotOptimize(execute_until_canonical(c.fsst, ctx));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.raw_bytes));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Decode)->DenseRange(0, kColumns - 1);

// The decoder alone over the whole codes buffer.
void BM_DecodeCodesOnly(benchmark::State& state) {
  const Column& c = column(static_cast<int>(state.range(0)));
  const FSSTArray view = *FSSTArray::from_array(c.fsst);
  const FsstDecoder decoder = view.table()->decoder();
  // Sized for the whole column's decoded bytes plus the slack the decoder is given beyond them.
  std::vector<uint8_t> out(c.raw_bytes + kDecodeSlack);
  const std::span<const uint8_t> codes = view.codes_bytes().as_host()->as_slice();
  // The rows' codes are decoded as one stream, without offsets or lengths, because row codes
  // decode independently of row boundaries. The gap to BM_Decode is the cost of working by row and
  // building the view array.
  for (auto _ : state) benchmark::DoNotOptimize(decoder.decompress(codes, out));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.raw_bytes));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_DecodeCodesOnly)->DenseRange(0, kColumns - 1);

void BM_MemcpyDecodedBytes(benchmark::State& state) {
  const Column& c = column(static_cast<int>(state.range(0)));
  std::string joined;
  // One contiguous block with no row boundaries, so the copy does no work per row. Its size equals
  // raw_bytes.
  for (const auto& v : c.values) joined += v;
  std::vector<char> out(joined.size());
  for (auto _ : state) {
    std::memcpy(out.data(), joined.data(), joined.size());
    // Keeps the compiler from treating the copied bytes as writes that may be dropped or moved out
    // of the loop.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.raw_bytes));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_MemcpyDecodedBytes)->DenseRange(0, kColumns - 1);

// Training and encoding, the write side; beside BM_MemcpyDecodedBytes.
void BM_Train(benchmark::State& state) {
  const Column& c = column(static_cast<int>(state.range(0)));
  ExecutionCtx ctx(session());
  for (auto _ : state) benchmark::DoNotOptimize(fsst_train_compressor(c.plain, ctx));
  // The rate is set against the full column size, however much of it the training reads.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.raw_bytes));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Train)->DenseRange(0, kColumns - 1);

void BM_Compress(benchmark::State& state) {
  const Column& c = column(static_cast<int>(state.range(0)));
  ExecutionCtx ctx(session());
  const FsstCompressor compressor = *fsst_train_compressor(c.plain, ctx);
  // In the worst case FSST writes an escape code and the literal for each byte, so a row can
  // double: "Quinn" takes at most 10 bytes. Twice the raw total therefore holds all rows.
  std::vector<uint8_t> out(2 * c.raw_bytes);
  for (auto _ : state) {
    size_t at = 0;
    for (const auto& v : c.values) {
      // Each call returns the bytes it wrote, and `at` moves on by that much, so the rows' codes
      // lie end to end as in the real codes buffer.
      at += compressor.compress_into({reinterpret_cast<const uint8_t*>(v.data()), v.size()}, out.data() + at);
    }
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.raw_bytes));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Compress)->DenseRange(0, kColumns - 1);

// The whole entry point: rows read from the view array, coded, and the
// offsets, lengths and table built.
void BM_FsstCompress(benchmark::State& state) {
  const Column& c = column(static_cast<int>(state.range(0)));
  ExecutionCtx ctx(session());
  // Trained before the loop, so the timing covers encoding and array building but no training.
  const FsstCompressor compressor = *fsst_train_compressor(c.plain, ctx);
  for (auto _ : state) benchmark::DoNotOptimize(fsst_compress(c.plain, compressor, ctx));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.raw_bytes));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_FsstCompress)->DenseRange(0, kColumns - 1);

// What a convert does to one string column of one chunk of 16,384 rows: a
// table trained on the chunk, a sample of 1,024 rows coded with it (the
// estimate), then the chunk coded with the same table.
void BM_ChunkOfConvert(benchmark::State& state) {
  const Column& c = column(static_cast<int>(state.range(0)));
  ExecutionCtx ctx(session());
  // long_texts has 5,000 rows, so there the chunk is the whole column.
  const uint64_t rows = std::min<uint64_t>(16384, c.plain.len());
  const ArrayRef chunk = *c.plain.slice(0, rows);
  std::vector<std::string> picked;
  // 7919 is prime and divides neither 16,384 nor 5,000, so the 1,024 picks are distinct rows
  // spread over the chunk. With 16,384 rows, i = 1, 2, 3 give rows 7919, 15838 and 7373. Taking
  // the remainder by `rows` keeps the sample inside the chunk.
  for (uint64_t i = 0; i < 1024; ++i) picked.push_back(c.values[(i * 7919) % rows]);
  const ArrayRef sample = strings(picked);
  // Only the chunk's own bytes count. Training and the sample's encoding add time but no bytes, so
  // the rate is that of converting the chunk as a whole.
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < rows; ++i) bytes += c.values[i].size();
  for (auto _ : state) {
    const FsstCompressor table = *fsst_train_compressor(chunk, ctx);
    benchmark::DoNotOptimize(fsst_compress(sample, table, ctx));
    benchmark::DoNotOptimize(fsst_compress(chunk, table, ctx));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ChunkOfConvert)->DenseRange(0, kColumns - 1);

// Bytes per integer of the narrowest unsigned type holding `max`.
uint64_t width_of(uint64_t max) { return max < 256 ? 1 : max < 65536 ? 2 : max < (uint64_t{1} << 32) ? 4 : 8; }

// The stored bytes of the FSST array (table, codes, and offsets and lengths
// narrowed but not compressed further) beside zstd level 3 of the values and
// of their 4-byte lengths; and the same with the children compressed.
void BM_CompressedSize(benchmark::State& state) {
  const Column& c = column(static_cast<int>(state.range(0)));
  const FSSTArray view = *FSSTArray::from_array(c.fsst);
  uint64_t longest = 0;
  for (const auto& v : c.values) longest = std::max<uint64_t>(longest, v.size());
  // Nine bytes per symbol are its 8-byte slot and 1-byte length. Offsets number one more than the
  // rows and the largest equals the codes size, which sets their width. With 100,000 rows,
  // 1,000,000 bytes of codes and a longest value of 40 bytes, offsets take 100,001 * 4 = 400,004
  // bytes and lengths 100,000 * 1.
  const uint64_t fsst_bytes = view.codes_bytes().len() + view.table()->nsymbols() * 9 +
                              (view.len() + 1) * width_of(view.codes_bytes().len()) + view.len() * width_of(longest);
  std::string joined;
  for (const auto& v : c.values) joined += v;
  // ZSTD_compressBound gives the largest possible output for this input, so the call cannot fail
  // for lack of room.
  std::vector<char> out(ZSTD_compressBound(joined.size()));
  size_t zstd_bytes = 0;
  for (auto _ : state) {
    // The reported time is that of this call alone; the size counters are worked out outside the
    // loop. The result is overwritten on each pass, so the size of the lengths has to be added
    // after the loop.
    zstd_bytes = ZSTD_compress(out.data(), out.size(), joined.data(), joined.size(), 3);
    benchmark::DoNotOptimize(zstd_bytes);
  }
  // The joined values have lost their row boundaries. The lengths are compressed and added so that
  // the zstd figure also covers what is needed to split the rows again.
  std::vector<uint32_t> lengths;
  for (const auto& v : c.values) lengths.push_back(static_cast<uint32_t>(v.size()));
  std::vector<char> lout(ZSTD_compressBound(lengths.size() * 4));
  zstd_bytes += ZSTD_compress(lout.data(), lout.size(), lengths.data(), lengths.size() * 4, 3);
  state.counters["raw"] = static_cast<double>(c.raw_bytes);
  state.counters["fsst"] = static_cast<double>(fsst_bytes);
  state.counters["fsst_codes"] = static_cast<double>(view.codes_bytes().len());
  state.counters["zstd3"] = static_cast<double>(zstd_bytes);
  // Below 1 means that FSST takes less room than zstd.
  state.counters["fsst_over_zstd"] = static_cast<double>(fsst_bytes) / static_cast<double>(zstd_bytes);
  // As a file stores it: the lengths and codes offsets cascade into the
  // integer schemes of the default compressor.
  ExecutionCtx exec(builtin_session());
  const auto compressor = btrblocks::default_compressor();
  const uint64_t lengths_bytes = (*compressor->compress(view.uncompressed_lengths(), exec)).nbytes();
  const uint64_t offsets_bytes = (*compressor->compress(view.codes_offsets(), exec)).nbytes();
  // Codes and table count as before; only the plain widths of lengths and offsets give way to
  // their compressed sizes.
  const uint64_t cascaded = view.codes_bytes().len() + view.table()->nsymbols() * 9 + lengths_bytes + offsets_bytes;
  state.counters["fsst_cascaded"] = static_cast<double>(cascaded);
  state.counters["cascaded_over_zstd"] = static_cast<double>(cascaded) / static_cast<double>(zstd_bytes);
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CompressedSize)->DenseRange(0, kColumns - 1)->Iterations(3);

// Stands for one value repeated kRows times, so it pairs only with columns of exactly that many
// rows.
ArrayRef text(std::string_view s) { return ConstantArray::make(Scalar::from_str(s), kRows); }

// The position decides the column: even entries run on emails, odd ones on urls. A new pattern
// must keep that alternation and needs a wider DenseRange in both LIKE benchmarks.
const char* kPatterns[] = {"james%", "https://www.%", "%garcia%", "%summer-sale%"};

void BM_LikeOnCodes(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0)) % 2;  // patterns alternate e-mails, URLs
  const char* p = kPatterns[state.range(0)];
  const Column& c = column(which);
  ExecutionCtx ctx(session());
  // The pattern array is made inside the loop, as in BM_LikeAfterDecode, so both sides carry that
  // cost.
  for (auto _ : state) benchmark::DoNotOptimize(fsst_like(c.fsst, text(p), LikeOptions{}, ctx));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.raw_bytes));
  state.SetLabel(p);
}
BENCHMARK(BM_LikeOnCodes)->DenseRange(0, 3);

void BM_LikeAfterDecode(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0)) % 2;  // patterns alternate e-mails, URLs
  const char* p = kPatterns[state.range(0)];
  const Column& c = column(which);
  ExecutionCtx ctx(session());
  for (auto _ : state) {
    // The column is decoded before the LIKE array is built, so LIKE gets plain strings as its
    // input and has no codes to work on. The second execute call then evaluates it.
    const ArrayRef decoded = *execute_until_canonical(c.fsst, ctx);
    const ArrayRef like = *ScalarFnArray::try_new(make_scalar_fn<LikeFn>(LikeOptions{}), {decoded, text(p)});
    benchmark::DoNotOptimize(execute_until_canonical(like, ctx));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.raw_bytes));
  state.SetLabel(p);
}
BENCHMARK(BM_LikeAfterDecode)->DenseRange(0, 3);

void BM_EqualOnCodes(benchmark::State& state) {
  const Column& c = column(static_cast<int>(state.range(0)));
  // Taken from the column itself, so at least one row matches. Row 12,345 exists in both
  // registered columns but would be out of range in long_texts.
  const std::string needle = c.values[12345];
  ExecutionCtx ctx(session());
  for (auto _ : state) benchmark::DoNotOptimize(fsst_compare(c.fsst, text(needle), CompareOperator::Eq, ctx));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.raw_bytes));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
// Only emails and urls, the same pair as BM_EqualAfterDecode, so the results line up by argument.
BENCHMARK(BM_EqualOnCodes)->Arg(0)->Arg(1);

void BM_EqualAfterDecode(benchmark::State& state) {
  const Column& c = column(static_cast<int>(state.range(0)));
  const std::string needle = c.values[12345];
  ExecutionCtx ctx(session());
  for (auto _ : state) {
    // Decoding is part of the timed work on every pass, which is the cost that comparing on codes
    // is measured against.
    const ArrayRef decoded = *execute_until_canonical(c.fsst, ctx);
    const ArrayRef eq =
        *ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{Operator::Eq}), {decoded, text(needle)});
    benchmark::DoNotOptimize(execute_until_canonical(eq, ctx));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.raw_bytes));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_EqualAfterDecode)->Arg(0)->Arg(1);

}  // namespace
}  // namespace tarnel::fsst
