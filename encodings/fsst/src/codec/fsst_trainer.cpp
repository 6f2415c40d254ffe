// The trainer. A sample of the values is parsed with the table of the
// previous round; every symbol used, every literal byte and every pair of
// neighbouring tokens (cut to 8 bytes) becomes a candidate, and the 255
// candidates of highest gain make the next table. The sample grows over the
// rounds: early tables are rough and cheap, the last ones see all of it.
// A last pass parses the sample with the final table, drops the symbols it
// never used and gives their places to the bytes it had to escape.
//
// Everything is integer arithmetic over sorted containers with a fixed-seed
// generator, so the table depends on the values alone.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "fsst_pair_counts.hpp"
#include "fsst_parse.hpp"
#include "fsst_remainder.hpp"

namespace tarnel::fsst {

namespace {

constexpr size_t kSampleBytes = 64 * 1024;
constexpr size_t kSamplePiece = 512;
constexpr int kRounds = 5;
// The sample bytes of each round, in eighths of the whole sample.
constexpr std::array<size_t, kRounds> kRoundEighths = {1, 2, 4, 8, 8};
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
// 512 bytes of values picked at random until the sample holds kSampleBytes.
// Picked pieces are copied next to each other: every round reads them again,
// and read where they lay, scattered over the column, most reads missed the
// cache.
struct Sample {
  std::vector<uint8_t> bytes;                   // the picked pieces, if any
  std::vector<std::span<const uint8_t>> pieces;  // into `bytes` or the values
  bool whole = false;                           // the pieces are the values
};

Sample take_sample(std::span<const std::span<const uint8_t>> values) {
  Sample sample;
  size_t total = 0;
  for (const auto& v : values) {
    total += v.size();
    if (total > kSampleBytes) break;
  }
  if (total <= kSampleBytes) {
    sample.pieces.assign(values.begin(), values.end());
    sample.whole = true;
    return sample;
  }
  SampleRng rng{kSeed};
  std::vector<size_t> ends;
  // Bounded so that a column of mostly empty values still ends.
  const uint64_t max_picks = 4 * static_cast<uint64_t>(values.size()) + 4096;
  const Remainder of_count(values.size());
  sample.bytes.reserve(kSampleBytes + kSamplePiece);
  for (uint64_t pick = 0; pick < max_picks && sample.bytes.size() < kSampleBytes; ++pick) {
    const auto& v = values[of_count.of(rng.next())];
    if (v.empty()) continue;
    size_t start = 0;
    size_t len = v.size();
    if (len > kSamplePiece) {
      start = rng.below(len - kSamplePiece + 1);
      len = kSamplePiece;
    }
    sample.bytes.insert(sample.bytes.end(), v.begin() + static_cast<ptrdiff_t>(start),
                        v.begin() + static_cast<ptrdiff_t>(start + len));
    ends.push_back(sample.bytes.size());
  }
  sample.pieces.reserve(ends.size());
  size_t start = 0;
  for (const size_t end : ends) {
    sample.pieces.push_back(std::span<const uint8_t>(sample.bytes).subspan(start, end - start));
    start = end;
  }
  return sample;
}

// The first pieces of `sample` holding about `bytes` (the picks are random,
// so a prefix is a sample too).
std::span<const std::span<const uint8_t>> sample_prefix(std::span<const std::span<const uint8_t>> sample,
                                                        size_t bytes) {
  size_t taken = 0;
  size_t n = 0;
  while (n < sample.size() && taken < bytes) taken += sample[n++].size();
  return sample.first(n);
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

std::pair<std::vector<uint64_t>, std::vector<uint8_t>> words_and_lengths(const std::vector<Symbol>& table) {
  std::vector<uint64_t> words;
  std::vector<uint8_t> lens;
  words.reserve(table.size());
  lens.reserve(table.size());
  for (const Symbol& s : table) {
    words.push_back(s.word);
    lens.push_back(s.len);
  }
  return {std::move(words), std::move(lens)};
}

// How often the sample parsed with `table` uses each token, and each pair of
// neighbouring tokens within a value whose first token is short enough to
// grow. One set of counters serves every round.
struct TokenCounts {
  std::vector<uint32_t> single = std::vector<uint32_t>(kTokens, 0);
  PairCounts pairs{kTokens * kTokens};

  void clear() {
    std::fill(single.begin(), single.end(), 0);
    pairs.clear();
  }
};

template <bool kWithPairs>
void count_tokens(const std::vector<Symbol>& table, const FsstCompressor& parser,
                  std::span<const std::span<const uint8_t>> sample, TokenCounts& counts) {
  counts.clear();
  // Pairs led by a symbol of the longest length make no candidate.
  std::array<bool, kTokens> leads;
  leads.fill(true);
  for (size_t t = 0; t < table.size(); ++t) leads[t] = table[t].len < kMaxSymbolLength;
  uint32_t* single = counts.single.data();
  for (const auto& value : sample) {
    size_t prev = kTokens;
    parser.for_each_code(value, [&](uint32_t code, uint8_t literal) {
      const size_t token = code == kEscapeCode ? 256 + size_t{literal} : code;
      ++single[token];
      if constexpr (kWithPairs) {
        if (prev != kTokens) counts.pairs.add(static_cast<uint32_t>(prev * kTokens + token));
        prev = leads[token] ? token : kTokens;
      }
    });
  }
}

// What a symbol used `count` times is worth: the bytes it covers.
uint64_t gain_of(const Symbol& s, uint64_t count) { return count * s.len; }

// Candidates with their gains; one symbol may come several times.
using Candidates = std::vector<std::pair<Symbol, uint64_t>>;

// The 255 candidates of highest gain, the gains of equal symbols (reached in
// several ways) added up first.
std::vector<Symbol> by_gain(const Candidates& candidates) {
  // Equal symbols meet in an open-addressing table. An entry holds the gain
  // above the length (a length takes 4 bits, gains stay far below 2^60), so
  // one integer orders entries by gain and then length; 0 is an empty slot.
  struct Entry {
    uint64_t word;
    uint64_t gain_len;
  };
  const size_t slots = std::bit_ceil(std::max<size_t>(16, 2 * candidates.size()));
  const unsigned shift = 64 - static_cast<unsigned>(std::countr_zero(slots));
  std::vector<Entry> table(slots, Entry{0, 0});
  for (const auto& [s, g] : candidates) {
    size_t at = static_cast<size_t>(((s.word ^ s.len) * 0x9E3779B97F4A7C15ULL) >> shift);
    for (;;) {
      Entry& e = table[at];
      if (e.gain_len == 0) {
        e = Entry{s.word, g << 4 | s.len};
        break;
      }
      if ((e.gain_len & 0xF) == s.len && e.word == s.word) {
        e.gain_len += g << 4;
        break;
      }
      at = (at + 1) & (slots - 1);
    }
  }
  // Every entry is copied and only the full ones kept: no branch to mispredict.
  std::vector<Entry> ranked(candidates.size() + 1);
  size_t full = 0;
  for (const Entry& e : table) {
    ranked[full] = e;
    full += e.gain_len != 0 ? 1 : 0;
  }
  ranked.resize(full);
  // Highest gain first; among equal gains the longer, then the smaller word.
  // The symbols are distinct, so the order is total and the first 255 are
  // the same however they are found.
  const size_t kept = std::min(ranked.size(), kMaxSymbols);
  const auto before = [](const Entry& x, const Entry& y) {
    return x.gain_len != y.gain_len ? x.gain_len > y.gain_len : x.word < y.word;
  };
  if (kept < ranked.size()) {
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<ptrdiff_t>(kept), ranked.end(), before);
    ranked.resize(kept);
  }
  std::sort(ranked.begin(), ranked.end(), before);
  std::vector<Symbol> out;
  out.reserve(ranked.size());
  for (const Entry& e : ranked) out.push_back(Symbol{e.word, static_cast<uint8_t>(e.gain_len & 0xF)});
  return out;
}

std::vector<Symbol> next_table(const std::vector<Symbol>& table, const FsstCompressor& parser,
                               std::span<const std::span<const uint8_t>> sample, TokenCounts& counts) {
  count_tokens<true>(table, parser, sample, counts);
  Candidates gains;
  gains.reserve(kTokens + counts.pairs.touched().size());
  for (size_t t = 0; t < kTokens; ++t) {
    if (counts.single[t] == 0) continue;
    const Symbol s = token_symbol(table, t);
    gains.emplace_back(s, gain_of(s, counts.single[t]));
  }
  for (const uint32_t at : counts.pairs.touched()) {
    const Symbol s = concat(token_symbol(table, at / kTokens), token_symbol(table, at % kTokens));
    gains.emplace_back(s, gain_of(s, counts.pairs.count(at)));
  }
  return by_gain(gains);
}

// The final table's own use of the sample: symbols it never uses go, and
// the bytes it escapes take their places. The rounds rank candidates by
// counts from the previous table, so a byte that table always covered can be
// missing from the next one, and be escaped wherever the new symbols leave it
// alone.
std::vector<Symbol> repaired(const std::vector<Symbol>& table, const FsstCompressor& parser,
                             std::span<const std::span<const uint8_t>> sample, TokenCounts& counts) {
  count_tokens<false>(table, parser, sample, counts);
  Candidates gains;
  for (size_t t = 0; t < kTokens; ++t) {
    if (counts.single[t] == 0) continue;
    const Symbol s = token_symbol(table, t);
    // What dropping it would cost: a multi-byte symbol's bytes would take a
    // code each, a single byte would be escaped.
    gains.emplace_back(s, uint64_t{counts.single[t]} * (s.len == 1 ? 1 : s.len - 1));
  }
  return by_gain(gains);
}

// The tables last trained on this thread on values small enough to be their
// own sample, by those values. The compressor tries a scheme on a small
// array's sample, which is the array itself, and then compresses the array
// with the winner; a dictionary's values go through it again: the same values
// trained several times over. A table depends on the values alone, so one
// trained before serves.
class RecentTables {
 public:
  using Table = std::pair<std::vector<uint64_t>, std::vector<uint8_t>>;

  const Table* find(std::span<const std::span<const uint8_t>> values) const {
    for (const Entry& entry : entries_) {
      if (entry.lengths.size() == values.size() && holds(entry, values)) return &entry.table;
    }
    return nullptr;
  }

  void add(std::span<const std::span<const uint8_t>> values, Table table) {
    Entry& entry = entries_[next_++ % entries_.size()];
    entry.bytes.clear();
    entry.lengths.clear();
    for (const auto& v : values) {
      entry.bytes.insert(entry.bytes.end(), v.begin(), v.end());
      entry.lengths.push_back(static_cast<uint32_t>(v.size()));
    }
    entry.table = std::move(table);
  }

 private:
  struct Entry {
    std::vector<uint8_t> bytes;  // the values one after the other
    std::vector<uint32_t> lengths;
    Table table;
  };

  static bool holds(const Entry& entry, std::span<const std::span<const uint8_t>> values) {
    size_t at = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const auto& v = values[i];
      if (entry.lengths[i] != v.size() || at + v.size() > entry.bytes.size()) return false;
      if (!v.empty() && std::memcmp(entry.bytes.data() + at, v.data(), v.size()) != 0) return false;
      at += v.size();
    }
    return at == entry.bytes.size();
  }

  std::array<Entry, 4> entries_;
  size_t next_ = 0;
};

// What training keeps for the next table: the pair counters (512 KiB; a
// convert trains a few tables per column and chunk, and a fresh block each
// time was a megabyte of page faults and zeroing per table; each count clears
// what the one before touched), the parser of each round's table and the
// tables trained last. They wait in one list rather than one per thread: a
// thread-local object with a destructor is registered through an
// allocation, and the C library ends the process when that fails.
struct TrainingScratch {
  TokenCounts counts;
  std::optional<FsstCompressor> parser;  // made by the first training, whose constructor it needs
  RecentTables recent;
  TrainingScratch* next_free = nullptr;
};

class KeptScratch {
 public:
  KeptScratch() {
    {
      const std::lock_guard lock(mutex_);
      if (free_ != nullptr) {
        scratch_.reset(free_);
        free_ = free_->next_free;
      }
    }
    if (!scratch_) scratch_ = std::make_unique<TrainingScratch>();
  }
  ~KeptScratch() {
    TrainingScratch* kept = scratch_.release();
    const std::lock_guard lock(mutex_);
    kept->next_free = std::exchange(free_, kept);
  }
  KeptScratch(const KeptScratch&) = delete;
  KeptScratch& operator=(const KeptScratch&) = delete;

  TrainingScratch& operator*() const { return *scratch_; }

 private:
  static inline std::mutex mutex_;
  static inline TrainingScratch* free_ = nullptr;  // kept for the process's life
  std::unique_ptr<TrainingScratch> scratch_;
};

}  // namespace

FsstCompressor FsstCompressor::train(std::span<const std::span<const uint8_t>> values) {
  const KeptScratch kept;
  RecentTables& recent = (*kept).recent;
  const Sample taken = take_sample(values);
  // Values of a sample of their own are remembered; larger ones are rarely
  // trained twice, and their sample is drawn anew each time.
  const bool own_sample = taken.whole;
  if (own_sample) {
    if (const RecentTables::Table* known = recent.find(values)) return FsstCompressor(known->first, known->second);
  }
  const std::span<const std::span<const uint8_t>> sample = taken.pieces;
  size_t sample_bytes = 0;
  for (const auto& piece : sample) sample_bytes += piece.size();
  std::vector<Symbol> table;
  TokenCounts& counts = (*kept).counts;
  std::optional<FsstCompressor>& kept_parser = (*kept).parser;
  if (!kept_parser) kept_parser = FsstCompressor({}, {});
  FsstCompressor& parser = *kept_parser;
  const auto parse_with = [&parser](const std::vector<Symbol>& symbols) -> const FsstCompressor& {
    auto [words, lens] = words_and_lengths(symbols);
    parser.replace_table(std::move(words), std::move(lens));
    return parser;
  };
  for (int round = 0; round < kRounds; ++round) {
    table = next_table(table, parse_with(table), sample_prefix(sample, sample_bytes * kRoundEighths[round] / 8),
                       counts);
  }
  table = repaired(table, parse_with(table), sample, counts);
  // The stored order: multi-byte symbols by length, then the one-byte ones.
  std::sort(table.begin(), table.end(), [](const Symbol& a, const Symbol& b) {
    const bool a_single = a.len == 1;
    const bool b_single = b.len == 1;
    if (a_single != b_single) return b_single;
    return a < b;
  });
  auto [words, lens] = words_and_lengths(table);
  if (own_sample) recent.add(values, {words, lens});
  return FsstCompressor(std::move(words), std::move(lens));
}

}  // namespace tarnel::fsst
