// tarnel-fuzz-seeds <dir>: writes the seed corpus of every fuzz target into
// <dir>/<target>/, from the arrays the test suite uses: the shared
// serialization samples and every family's conformance samples, as array
// messages, as row fetches and as one-column files; a larger mixed table
// written with the default and the compact schemes; Pcodec streams and FSST
// code streams of the samples' values.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/btrblocks/builder.hpp>
#include <tarnel/encodings/family_samples.hpp>
#include <tarnel/fsst/fsst_codec.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/pco/pco_codec.hpp>

#include "seed_files.hpp"
#include "tarnel/fuzz/input_layouts.hpp"
#include "tarnel/fuzz/targets.hpp"
#include "tarnel/testing/encoding_samples.hpp"

namespace tarnel::fuzz {
namespace {

namespace fs = std::filesystem;

// Writes each seed as a file under its target's directory. One counter runs across the targets, so
// no two seeds of a run share a number and count() gives the number of add calls: if seed-1 goes
// to array_message, the seed after it in row_fetch is seed-2.
class Corpus {
 public:
  explicit Corpus(fs::path dir) : dir_(std::move(dir)) {
    // The directories come first because opening an ofstream creates the file but not a missing
    // parent; a name passed to add must therefore be one that targets() lists.
    for (const Target& t : targets()) fs::create_directories(dir_ / t.name);
  }
  void add(std::string_view target, const std::vector<uint8_t>& bytes) {
    const fs::path path = dir_ / target / ("seed-" + std::to_string(++count_));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  size_t count() const { return count_; }

 private:
  fs::path dir_;
  size_t count_ = 0;
};

struct NamedArray {
  std::string name;
  ArrayRef array;
};

std::vector<NamedArray> sample_arrays() {
  std::vector<NamedArray> out;
  for (const serde_samples::Sample& s : serde_samples::samples()) out.push_back({s.name, s.build()});
  ExecutionCtx ctx(fuzz_session());
  for (conformance::Sample& s : encoding_family_samples()) {
    TarnelResult<ArrayRef> built = s.build(ctx);
    if (built.ok()) out.push_back({s.name, *built});
  }
  return out;
}

void message_seeds(Corpus& corpus, const std::vector<NamedArray>& samples) {
  for (const NamedArray& s : samples) {
    const uint64_t n = s.array.len();
    std::vector<uint64_t> rows;
    // Ascending as written, so unique needs no sort first: 10 rows give 0, 3, 5, 9, and one row
    // gives four zeros that shrink to a single 0. An empty array gets no rows, since n - 1 would
    // wrap around.
    if (n > 0) rows = {0, n / 3, n / 2, n - 1};
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    TarnelResult<std::vector<uint8_t>> message = write_message_input(s.array, rows, false);
    TarnelResult<std::vector<uint8_t>> fetch = write_message_input(s.array, rows, true);
    // A sample goes into both corpora or neither; write_message_input refuses one of more than
    // 65535 rows, for example, because the layout keeps the length in two bytes.
    if (!message.ok() || !fetch.ok()) {
      std::fprintf(stderr, "seed %s skipped: %s\n", s.name.c_str(),
                   (message.ok() ? fetch.error() : message.error()).to_string().c_str());
      continue;
    }
    corpus.add("array_message", *message);
    corpus.add("row_fetch", *fetch);
  }
}

void file_seeds(Corpus& corpus, const std::vector<NamedArray>& samples) {
  for (const NamedArray& s : samples) {
    TarnelResult<ArrayRef> table = one_column(s.array);
    if (!table.ok()) continue;
    TarnelResult<std::vector<uint8_t>> file = write_file(*table, btrblocks::default_scheme_list());
    if (file.ok()) corpus.add("file_scan", *file);
  }
  for (const size_t rows : {300, 5000}) {
    const ArrayRef table = mixed_table(rows);
    corpus.add("file_scan", tarnel_expect(write_file(table, btrblocks::default_scheme_list()), "default file"));
    corpus.add("file_scan",
               tarnel_expect(write_file(table, btrblocks::with_compact_schemes(btrblocks::default_scheme_list())),
                             "compact file"));
  }
}

// Writes one seed for each of the two modes of run_pco_decode. T must be the C++ type that type
// stands for, since the codec gets a bare pointer and a count, and values must not be empty: the
// target rejects a page of zero numbers.
template <class T>
void pco_seeds_of(Corpus& corpus, pco::NumberType type, const std::vector<T>& values) {
  InputWriter standalone;
  standalone.put(uint8_t{0});
  standalone.append(tarnel_expect(pco::write_standalone(type, values.data(), values.size(), 64, 8), "pco file"));
  corpus.add("pco_decode", standalone.bytes());

  const pco::EncodedChunk chunk =
      tarnel_expect(pco::compress_chunk(type, values.data(), values.size(), 8, values.size()), "pco chunk");
  InputWriter page;
  // Same order as the target reads: an odd mode byte, the number type, the page's count in two
  // bytes, then header, metadata and page. No lengths are stored for the header and the metadata,
  // because the decoder finds their ends by parsing.
  page.put(uint8_t{1}).put(static_cast<uint8_t>(type)).put(static_cast<uint16_t>(chunk.page_counts.at(0)));
  page.append(pco::file_header()).append(chunk.meta).append(chunk.pages.at(0));
  corpus.add("pco_decode", page.bytes());
}

void pco_seeds(Corpus& corpus) {
  std::vector<int32_t> i32;
  std::vector<int64_t> stamps;
  std::vector<double> f64;
  std::vector<uint16_t> u16;
  for (int i = 0; i < 200; ++i) {
    // Scattered over -500 to 499: i = 1 gives 7919 % 1000 - 500 = 419 and i = 2 gives 338.
    i32.push_back((i * 7919) % 1000 - 500);
    stamps.push_back(1'700'000'000'000 + i * 1000 + (i % 3));
    f64.push_back(i * 0.25 + (i % 5 == 0 ? 1e-300 : 0.0));
    u16.push_back(static_cast<uint16_t>(i % 17));
  }
  pco_seeds_of(corpus, pco::NumberType::I32, i32);
  pco_seeds_of(corpus, pco::NumberType::I64, stamps);
  pco_seeds_of(corpus, pco::NumberType::F64, f64);
  pco_seeds_of(corpus, pco::NumberType::U16, u16);
}

void fsst_seeds(Corpus& corpus) {
  const std::vector<std::string> texts = {"tiny", "a string that does not fit inline", "alpha beta alpha beta",
                                          "https://example.com/a/b/c?x=1", "", "\xc3\xa9t\xc3\xa9 caf\xc3\xa9"};
  std::vector<std::span<const uint8_t>> values;
  for (const std::string& t : texts) values.emplace_back(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  const fsst::FsstCompressor compressor = fsst::FsstCompressor::train(values);
  for (const std::span<const uint8_t> value : values) {
    std::vector<uint8_t> codes;
    compressor.compress(value, codes);
    InputWriter w;
    // The target takes exactly as many lengths and eight-byte symbols as this count says, so all
    // three must agree or the codes would start at the wrong byte.
    w.put(static_cast<uint8_t>(compressor.nsymbols())).append(compressor.symbol_lengths());
    for (const uint64_t s : compressor.symbols()) w.put(s);
    // The room is the exact size of the text, 4 for "tiny", which is the most run_fsst_decode lets
    // the decoder write before it aborts.
    w.put(static_cast<uint16_t>(value.size())).append(codes);
    corpus.add("fsst_decode", w.bytes());
  }
}

}  // namespace
}  // namespace tarnel::fuzz

int main(int argc, char** argv) {
  using namespace tarnel::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  Corpus corpus{std::filesystem::path(argv[1])};
  // Built once and shared by the message and file seeds. The order of the calls below decides
  // which number each seed gets.
  const std::vector<NamedArray> samples = sample_arrays();
  message_seeds(corpus, samples);
  file_seeds(corpus, samples);
  pco_seeds(corpus);
  fsst_seeds(corpus);
  std::fprintf(stderr, "wrote %zu seeds into %s\n", corpus.count(), argv[1]);
  return 0;
}
