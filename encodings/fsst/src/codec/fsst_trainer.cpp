// The trainer. A sample of about 16 KiB is parsed with the table of the
// previous round; every symbol used and every pair of neighbouring symbols
// (cut to 8 bytes) becomes a candidate whose gain is the bytes it would cover.
// The 255 candidates of highest gain make the next table. Five rounds.
//
// Everything is integer arithmetic over ordered containers with a fixed-seed
// generator, so the table depends on the values alone.
#include <algorithm>
#include <cstring>
#include <utility>

#include "tarnel/fsst/fsst_codec.hpp"

namespace tarnel::fsst {

namespace {

constexpr size_t kSampleBytes = 16 * 1024;
constexpr size_t kSamplePiece = 512;
constexpr int kRounds = 5;
constexpr uint64_t kSeed = 0x7461726e656c2121ULL;

// splitmix64: small, fast and the same everywhere.
struct SampleRng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

// The values themselves when they are small enough, else pieces of at most
// 512 bytes of values picked at random until the sample holds 16 KiB.
std::vector<std::span<const uint8_t>> take_sample(std::span<const std::span<const uint8_t>> values) {
  size_t total = 0;
  for (const auto& v : values) {
    total += v.size();
    if (total > kSampleBytes) break;
  }
  if (total <= kSampleBytes) return {values.begin(), values.end()};
  std::vector<std::span<const uint8_t>> sample;
  SampleRng rng{kSeed};
  size_t taken = 0;
  // Bounded so that a column of mostly empty values still ends.
  const uint64_t max_picks = 4 * static_cast<uint64_t>(values.size()) + 4096;
  for (uint64_t pick = 0; pick < max_picks && taken < kSampleBytes; ++pick) {
    const auto& v = values[rng.below(values.size())];
    if (v.empty()) continue;
    size_t start = 0;
    size_t len = v.size();
    if (len > kSamplePiece) {
      start = rng.below(len - kSamplePiece + 1);
      len = kSamplePiece;
    }
    sample.push_back(v.subspan(start, len));
    taken += len;
  }
  return sample;
}

struct Symbol {
  uint64_t word = 0;
  uint8_t len = 0;
  friend bool operator<(const Symbol& a, const Symbol& b) {
    return a.len != b.len ? a.len < b.len : a.word < b.word;
  }
};

// Tokens of one round: codes 0 to n-1 of the table, or 256 + a literal byte.
constexpr size_t kTokens = 512;

Symbol token_symbol(const std::vector<Symbol>& table, size_t token) {
  if (token >= 256) return Symbol{token - 256, 1};
  return table[token];
}

Symbol concat(const Symbol& a, const Symbol& b) {
  const size_t len = std::min<size_t>(a.len + b.len, kMaxSymbolLength);
  const uint64_t word = (a.word | (a.len >= 8 ? 0 : b.word << (8 * a.len))) & symbol_mask(len);
  return Symbol{word, static_cast<uint8_t>(len)};
}

// Counts of tokens and of neighbouring token pairs over one parse of the
// sample. The pair table is dense (512 x 512) but only its touched entries
// are visited and cleared, so one table serves every round.
struct TokenCounts {
  std::vector<uint32_t> single = std::vector<uint32_t>(kTokens, 0);
  std::vector<uint32_t> pairs = std::vector<uint32_t>(kTokens * kTokens, 0);
  std::vector<uint32_t> touched_pairs;

  void count(size_t prev, size_t token) {
    ++single[token];
    if (prev == kTokens) return;
    const size_t key = prev * kTokens + token;
    if (pairs[key]++ == 0) touched_pairs.push_back(static_cast<uint32_t>(key));
  }
  void clear() {
    std::fill(single.begin(), single.end(), 0);
    for (const uint32_t key : touched_pairs) pairs[key] = 0;
    touched_pairs.clear();
  }
};

std::vector<Symbol> next_table(const std::vector<Symbol>& table,
                               std::span<const std::span<const uint8_t>> sample, TokenCounts& counts) {
  std::vector<uint64_t> words;
  std::vector<uint8_t> lens;
  for (const Symbol& s : table) {
    words.push_back(s.word);
    lens.push_back(s.len);
  }
  const FsstCompressor parser = FsstCompressor::from_table(words, lens);
  counts.clear();
  std::vector<uint8_t> codes;
  for (const auto& value : sample) {
    parser.compress(value, codes);
    size_t prev = kTokens;
    for (size_t i = 0; i < codes.size(); ++i) {
      size_t token = codes[i];
      if (token == kEscapeCode) token = 256 + codes[++i];
      counts.count(prev, token);
      prev = token;
    }
  }
  // Every candidate with its gain; equal symbols reached in several ways are
  // merged below, after sorting by symbol.
  std::vector<std::pair<Symbol, uint64_t>> candidates;
  candidates.reserve(kTokens + counts.touched_pairs.size());
  for (size_t t = 0; t < kTokens; ++t) {
    if (counts.single[t] == 0) continue;
    const Symbol s = token_symbol(table, t);
    candidates.emplace_back(s, uint64_t{counts.single[t]} * s.len);
  }
  for (const uint32_t key : counts.touched_pairs) {
    const Symbol sa = token_symbol(table, key / kTokens);
    if (sa.len >= kMaxSymbolLength) continue;
    const Symbol s = concat(sa, token_symbol(table, key % kTokens));
    candidates.emplace_back(s, uint64_t{counts.pairs[key]} * s.len);
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::pair<uint64_t, Symbol>> ranked;
  ranked.reserve(candidates.size());
  for (const auto& [s, g] : candidates) {
    if (!ranked.empty() && !(ranked.back().second < s)) {
      ranked.back().first += g;
    } else {
      ranked.emplace_back(g, s);
    }
  }
  // Highest gain first; among equal gains the longer, then the smaller word.
  const auto better = [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first > y.first;
    if (x.second.len != y.second.len) return x.second.len > y.second.len;
    return x.second.word < y.second.word;
  };
  if (ranked.size() > kMaxSymbols) {
    std::nth_element(ranked.begin(), ranked.begin() + kMaxSymbols, ranked.end(), better);
    ranked.resize(kMaxSymbols);
  }
  std::sort(ranked.begin(), ranked.end(), better);
  std::vector<Symbol> out;
  out.reserve(ranked.size());
  for (const auto& r : ranked) out.push_back(r.second);
  return out;
}

}  // namespace

FsstCompressor FsstCompressor::train(std::span<const std::span<const uint8_t>> values) {
  const std::vector<std::span<const uint8_t>> sample = take_sample(values);
  std::vector<Symbol> table;
  TokenCounts counts;
  for (int round = 0; round < kRounds; ++round) table = next_table(table, sample, counts);
  // The stored order: multi-byte symbols by length, then the one-byte ones.
  std::sort(table.begin(), table.end(), [](const Symbol& a, const Symbol& b) {
    const bool a_single = a.len == 1;
    const bool b_single = b.len == 1;
    if (a_single != b_single) return b_single;
    return a < b;
  });
  std::vector<uint64_t> words;
  std::vector<uint8_t> lens;
  for (const Symbol& s : table) {
    words.push_back(s.word);
    lens.push_back(s.len);
  }
  return FsstCompressor(std::move(words), std::move(lens));
}

}  // namespace tarnel::fsst
