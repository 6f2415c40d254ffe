// The codec alone: round trips, the encoder's choices, the decoder's bounds,
// and the trainer's determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tarnel/fsst/fsst_codec.hpp"

namespace tarnel::fsst {
namespace {

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

uint64_t word(std::string_view s) {
  uint64_t w = 0;
  std::memcpy(&w, s.data(), s.size());
  return w;
}

// A symbol table as the codec takes it: each symbol's bytes as a word, and its length.
struct SymbolTable {
  std::vector<uint64_t> words;
  std::vector<uint8_t> lengths;
};

SymbolTable symbol_table(const std::vector<std::string>& symbols) {
  SymbolTable t;
  for (const std::string& s : symbols) {
    t.words.push_back(word(s));
    t.lengths.push_back(static_cast<uint8_t>(s.size()));
  }
  return t;
}

std::vector<std::string> emails(size_t n) {
  static const char* kNames[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"};
  static const char* kHosts[] = {"example.com", "mail.example.org", "tarnel.dev", "gmail.com"};
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(std::string(kNames[i % 8]) + "." + std::to_string(i * 7919 % 1000) + "@" + kHosts[(i / 3) % 4]);
  }
  return out;
}

std::vector<std::span<const uint8_t>> spans(const std::vector<std::string>& values) {
  std::vector<std::span<const uint8_t>> out;
  for (const auto& v : values) out.push_back(bytes(v));
  return out;
}

std::string decode(const FsstDecoder& d, const std::vector<uint8_t>& codes) {
  auto r = d.decompress_value(codes);
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return std::string(r->begin(), r->end());
}

TEST(FsstCodec, TrainedTableRoundTripsAndCompresses) {
  const auto values = emails(2000);
  const FsstCompressor c = FsstCompressor::train(spans(values));
  ASSERT_GT(c.nsymbols(), 0u);
  ASSERT_LE(c.nsymbols(), kMaxSymbols);
  // The stored order: multi-byte by non-decreasing length, then one-byte.
  size_t prev = 2;
  for (uint8_t len : c.symbol_lengths()) {
    ASSERT_GE(len, 1);
    ASSERT_LE(len, 8);
    if (prev == 1) {
      ASSERT_EQ(len, 1);
    }
    if (len > 1) {
      ASSERT_GE(len, prev);
    }
    prev = len;
  }
  const FsstDecoder d(c.symbols(), c.symbol_lengths());
  size_t raw = 0;
  size_t coded = 0;
  std::vector<uint8_t> codes;
  for (const auto& v : values) {
    c.compress(bytes(v), codes);
    ASSERT_LE(codes.size(), 2 * v.size());
    ASSERT_EQ(decode(d, codes), v);
    raw += v.size();
    coded += codes.size();
  }
  EXPECT_LT(coded * 2, raw);  // e-mail addresses shrink to well under half
}

TEST(FsstCodec, EncoderIsGreedyLongestWithLowestCodeAndEscapes) {
  // Codes: 0 "ab", 1 "abc", 2 "abc" (a duplicate), 3 "c".
  const std::vector<uint64_t> symbols = {word("ab"), word("abc"), word("abc"), word("c")};
  const std::vector<uint8_t> lengths = {2, 3, 3, 1};
  const FsstCompressor c = FsstCompressor::from_table(symbols, lengths);
  struct Case {
    std::string_view value;
    std::vector<uint8_t> codes;
  };
  const Case cases[] = {
      {"", {}},
      {"abc", {1}},
      {"abab", {0, 0}},
      {"abcc", {1, 3}},
      {"xab", {255, 'x', 0}},
      {"a", {255, 'a'}},
  };
  std::vector<uint8_t> out;
  for (const Case& k : cases) {
    c.compress(bytes(k.value), out);
    EXPECT_EQ(out, k.codes) << k.value;
  }
}

// The codes a plain search gives: at each position the longest symbol that
// matches, the lowest code among equal ones, else an escape.
std::vector<uint8_t> longest_match_codes(const std::vector<std::string>& table, std::string_view value) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < value.size()) {
    size_t best_len = 0;
    size_t best_code = 0;
    for (size_t code = 0; code < table.size(); ++code) {
      const std::string& s = table[code];
      if (s.size() > best_len && value.substr(i, s.size()) == s) {
        best_len = s.size();
        best_code = code;
      }
    }
    if (best_len == 0) {
      out.push_back(kEscapeCode);
      out.push_back(static_cast<uint8_t>(value[i]));
      best_len = 1;
    } else {
      out.push_back(static_cast<uint8_t>(best_code));
    }
    i += best_len;
  }
  return out;
}

TEST(FsstCodec, EncoderAgreesWithALongestMatchSearch) {
  std::mt19937_64 rng(42);
  // Zero bytes as well: a symbol ending in zeros must not match the padding
  // past a value's end.
  const std::vector<std::string> alphabets = {"abcd", std::string("ab\0", 3)};
  std::string alphabet;
  auto random_text = [&](size_t len) {
    std::string t;
    for (size_t k = 0; k < len; ++k) t.push_back(alphabet[rng() % alphabet.size()]);
    return t;
  };
  for (int round = 0; round < 400; ++round) {
    alphabet = alphabets[round % alphabets.size()];
    std::vector<std::string> table;
    const size_t count = rng() % (kMaxSymbols + 1);
    for (size_t k = 0; k < count; ++k) table.push_back(random_text(1 + rng() % kMaxSymbolLength));
    const SymbolTable symbols = symbol_table(table);
    const FsstCompressor c = FsstCompressor::from_table(symbols.words, symbols.lengths);
    std::vector<uint8_t> codes;
    for (int v = 0; v < 20; ++v) {
      const std::string value = random_text(rng() % 40);
      c.compress(bytes(value), codes);
      ASSERT_EQ(codes, longest_match_codes(table, value)) << "table of " << count << ", value " << value;
    }
  }
}

// Values at the lengths where the encoder changes how it reads (whole words
// while 8 bytes are left, then one read of the last 2 to 7, then a last
// byte), with symbols ending in zero bytes that must not match the zeros
// past a value's end, every byte value, escapes and a long value.
TEST(FsstCodec, EdgeValuesMatchTheLongestMatchSearchAndRoundTrip) {
  const std::vector<std::string> table = {
      std::string("ab\0", 3), std::string("abcdefgh"), std::string("abcd"), std::string("b\0\0\0\0\0\0\0", 8),
      "bcdefg",                std::string("\0\0", 2), "ab",              "cd",
      "a",                     std::string("\0", 1),   "\xff",            "\xfe\xff"};
  const SymbolTable symbols = symbol_table(table);
  const FsstCompressor c = FsstCompressor::from_table(symbols.words, symbols.lengths);
  const FsstDecoder d(symbols.words, symbols.lengths);
  std::vector<std::string> values = {"", "a", "z", std::string(1, '\0'), "ab", std::string("ab\0", 3)};
  const std::string pattern("abcdefgh\0\0b\0\0\0\0\0\0\0zab", 21);
  for (size_t len = 0; len <= pattern.size(); ++len) {
    values.push_back(pattern.substr(0, len));
    values.push_back(pattern.substr(pattern.size() - len));
    values.push_back(std::string(len, '\0'));
    values.push_back(std::string(len, 'q'));  // escapes only
  }
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  values.push_back(every_byte);
  std::string long_value;
  while (long_value.size() < 100000) long_value += pattern + every_byte;
  values.push_back(long_value);
  std::vector<uint8_t> codes;
  for (const std::string& v : values) {
    c.compress(bytes(v), codes);
    ASSERT_EQ(codes, longest_match_codes(table, v)) << "value of " << v.size() << " bytes";
    ASSERT_LE(codes.size(), 2 * v.size());
    ASSERT_EQ(decode(d, codes), v);
  }
}

TEST(FsstCodec, SymbolWordsIgnoreBytesAboveTheirLength) {
  // A stored word with junk above its length still means its first bytes.
  const std::vector<uint64_t> symbols = {word("abZZZZZZ")};
  const std::vector<uint8_t> lengths = {2};
  const FsstCompressor c = FsstCompressor::from_table(symbols, lengths);
  std::vector<uint8_t> out;
  c.compress(bytes("ab"), out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0}));
  const FsstDecoder d(symbols, lengths);
  EXPECT_EQ(decode(d, {0, 0}), "abab");
}

TEST(FsstCodec, DecoderRefusesCorruptStreams) {
  const std::vector<uint64_t> symbols = {word("abcdefgh"), word("x")};
  const std::vector<uint8_t> lengths = {8, 1};
  const FsstDecoder d(symbols, lengths);
  struct Case {
    std::vector<uint8_t> codes;
    size_t room;  // decoded bytes allowed
    const char* error;
  };
  const Case cases[] = {
      {{2}, 100, "at or above the symbol count"},
      {{254}, 100, "at or above the symbol count"},
      {{1, 255}, 100, "end with an escape"},
      {{0, 0}, 15, "decode past 15 bytes"},
      {{255, 'q', 255, 'r'}, 1, "decode past 1 bytes"},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> out(k.room + kDecodeSlack);
    auto r = d.decompress(k.codes, out);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find(k.error), std::string::npos) << r.error().to_string();
  }
  std::vector<uint8_t> exact(16 + kDecodeSlack);
  auto r = d.decompress(std::vector<uint8_t>{0, 0}, exact);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 16u);
}

// Found by the fuzzer: a zero length passed the bound test with the output
// full, and the word store wrote one byte past the slack.
TEST(FsstCodec, AStrayZeroLengthNeverStoresPastTheSlack) {
  const std::vector<uint64_t> symbols = {word("x")};
  const std::vector<uint8_t> lengths = {0};
  const FsstDecoder d(symbols, lengths);
  std::vector<uint8_t> out(2 + kDecodeSlack);
  // Two escaped bytes fill the room; the zero-length code comes after.
  auto r = d.decompress(std::vector<uint8_t>{255, 'a', 255, 'b', 0}, out);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("decode past 2 bytes"), std::string::npos) << r.error().to_string();
}

TEST(FsstCodec, EmptyTrainingGivesAnEscapeOnlyTable) {
  const FsstCompressor c = FsstCompressor::train({});
  EXPECT_EQ(c.nsymbols(), 0u);
  std::vector<uint8_t> out;
  c.compress(bytes("hi"), out);
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 'h', 255, 'i'}));
}

TEST(FsstCodec, BinaryBytesRoundTrip) {
  std::vector<std::string> values;
  for (int i = 0; i < 300; ++i) {
    std::string v;
    for (int j = 0; j < i % 40; ++j) v.push_back(static_cast<char>((i * 31 + j * 17) & 0xff));
    values.push_back(v);
  }
  const FsstCompressor c = FsstCompressor::train(spans(values));
  const FsstDecoder d(c.symbols(), c.symbol_lengths());
  std::vector<uint8_t> codes;
  for (const auto& v : values) {
    c.compress(bytes(v), codes);
    EXPECT_EQ(decode(d, codes), v);
  }
}

// Columns that take the trainer's different paths: small enough to be their
// own sample, sampled in pieces of long values, mostly empty, one byte only.
struct TrainingColumn {
  const char* name;
  std::vector<std::string> values;
};

std::vector<TrainingColumn> training_columns() {
  std::vector<TrainingColumn> out;
  out.push_back({"small e-mails", emails(300)});
  out.push_back({"sampled e-mails", emails(30000)});
  std::vector<std::string> texts;
  for (size_t i = 0; i < 300; ++i) {
    std::string t;
    while (t.size() < 700 + i) t += "row " + std::to_string(i * 31 + t.size()) + " of a long text; ";
    texts.push_back(t);
  }
  out.push_back({"long values", texts});
  std::vector<std::string> sparse(50000);
  for (size_t i = 0; i < sparse.size(); i += 997) sparse[i] = "rare " + std::to_string(i);
  out.push_back({"mostly empty", sparse});
  out.push_back({"one byte", std::vector<std::string>(5000, std::string(17, 'z'))});
  return out;
}

TEST(FsstCodec, TrainedTablesRoundTripEveryColumn) {
  for (const TrainingColumn& column : training_columns()) {
    SCOPED_TRACE(column.name);
    const FsstCompressor c = FsstCompressor::train(spans(column.values));
    const FsstDecoder d(c.symbols(), c.symbol_lengths());
    std::vector<uint8_t> codes;
    for (const auto& v : column.values) {
      c.compress(bytes(v), codes);
      ASSERT_EQ(decode(d, codes), v);
    }
    const FsstCompressor again = FsstCompressor::train(spans(column.values));
    EXPECT_TRUE(std::ranges::equal(again.symbols(), c.symbols()));
    EXPECT_TRUE(std::ranges::equal(again.symbol_lengths(), c.symbol_lengths()));
  }
}

// A thread keeps what it trained lately and the lookup tables of compressors
// it dropped: a table trained after others, on values whose bytes match
// theirs split another way, is the table a fresh thread trains, and codes as
// it does; so does a copy, and a compressor given another's table in place
// of its own (nothing of the table it had is left in its lookups).
TEST(FsstCodec, TrainingAfterOtherTablesGivesWhatAFreshThreadGives) {
  const std::vector<std::vector<std::string>> cases = {
      {"abcabc", "ab"}, {"abc", "abcab"}, {"abcabcab"}, {"ab", "cabcab"}, {"abcabc", "ab"}, emails(300), {}};
  const auto fresh = [](const std::vector<std::string>& values) {
    std::optional<FsstCompressor> out;
    std::thread([&] { out.emplace(FsstCompressor::train(spans(values))); }).join();
    return std::move(*out);
  };
  FsstCompressor reused = FsstCompressor::train(spans(emails(300)));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const FsstCompressor trained = FsstCompressor::train(spans(cases[i]));
    const FsstCompressor expected = fresh(cases[i]);
    EXPECT_TRUE(std::ranges::equal(trained.symbols(), expected.symbols()));
    EXPECT_TRUE(std::ranges::equal(trained.symbol_lengths(), expected.symbol_lengths()));
    const FsstCompressor copied = trained;
    reused = trained;
    std::vector<uint8_t> got;
    std::vector<uint8_t> got_reused;
    std::vector<uint8_t> want;
    for (const std::string& v : emails(50)) {
      copied.compress(bytes(v), got);
      reused.compress(bytes(v), got_reused);
      expected.compress(bytes(v), want);
      EXPECT_EQ(got, want) << v;
      EXPECT_EQ(got_reused, want) << v;
    }
  }
}

// A column small enough to be its own sample that uses far fewer than 255 distinct bytes
// is coded without one escape: every byte the final table leaves uncovered
// gets a symbol of its own.
TEST(FsstCodec, TrainingLeavesNoByteOfItsSampleEscaped) {
  for (const TrainingColumn& column : training_columns()) {
    size_t total = 0;
    for (const auto& v : column.values) total += v.size();
    if (total > 16 * 1024) continue;  // sampled: the rest may hold other bytes
    SCOPED_TRACE(column.name);
    const FsstCompressor c = FsstCompressor::train(spans(column.values));
    std::vector<uint8_t> codes;
    for (const auto& v : column.values) {
      c.compress(bytes(v), codes);
      ASSERT_EQ(std::ranges::count(codes, kEscapeCode), 0) << v;
    }
  }
}

// A change to the trainer changes the files written: this hash of one trained
// table must only move on purpose.
TEST(FsstCodec, TrainedTableGoldenHash) {
  std::vector<std::string> values = emails(20000);
  const FsstCompressor c = FsstCompressor::train(spans(values));
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ULL;
    }
  };
  mix(c.nsymbols());
  for (size_t i = 0; i < c.nsymbols(); ++i) {
    mix(c.symbols()[i]);
    mix(c.symbol_lengths()[i]);
  }
  EXPECT_EQ(h, 12830968147257929227ULL) << "nsymbols " << c.nsymbols();
}

}  // namespace
}  // namespace tarnel::fsst
