// The LIKE automaton over codes: pattern shapes, literal extraction with
// escapes, and matching across symbols, escapes and failure links.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dfa/fsst_matcher.hpp"

namespace tarnel::fsst {
namespace {

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

uint64_t word(std::string_view s) {
  uint64_t w = 0;
  std::memcpy(&w, s.data(), s.size());
  return w;
}

// Code 0 = "ab", code 1 = "c", code 2 = "aab".
const std::vector<uint64_t> kSymbols = {word("ab"), word("aab"), word("c")};
const std::vector<uint8_t> kLengths = {2, 3, 1};

TEST(FsstMatcher, ExtractsLiterals) {
  const struct {
    std::string_view pattern;
    size_t start;
    std::optional<std::string> literal;
  } cases[] = {
      {"ab%", 0, "ab"},       {"ab\\%%", 0, "ab%"}, {"ab\\\\%", 0, "ab\\"}, {"ab\\%", 0, std::nullopt},
      {"ab\\", 0, std::nullopt}, {"%\\%%", 1, "%"},    {"%", 0, ""},         {"a%b%", 0, std::nullopt},
      {"a_c%", 0, std::nullopt}, {"abc", 0, std::nullopt}, {"\\q%", 0, "q"},
  };
  for (const auto& c : cases) {
    const auto got = extract_like_literal(bytes(c.pattern), c.start);
    ASSERT_EQ(got.has_value(), c.literal.has_value()) << c.pattern;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.literal) << c.pattern;
    }
  }
}

TEST(FsstMatcher, SupportsOnlyPrefixAndContains) {
  for (std::string_view p : {"", "abc", "%abc", "a%b%", "a_c%", "%a_c%", "%ab", "ab\\"}) {
    EXPECT_FALSE(FsstMatcher::try_new(bytes(p), kSymbols, kLengths).has_value()) << p;
  }
  for (std::string_view p : {"%", "%%"}) {
    const auto m = FsstMatcher::try_new(bytes(p), kSymbols, kLengths);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->match_all());
  }
  EXPECT_TRUE(FsstMatcher::try_new(bytes(std::string(253, 'x') + "%"), kSymbols, kLengths).has_value());
  EXPECT_FALSE(FsstMatcher::try_new(bytes(std::string(254, 'x') + "%"), kSymbols, kLengths).has_value());
  EXPECT_TRUE(FsstMatcher::try_new(bytes("%" + std::string(254, 'x') + "%"), kSymbols, kLengths).has_value());
  EXPECT_FALSE(FsstMatcher::try_new(bytes("%" + std::string(255, 'x') + "%"), kSymbols, kLengths).has_value());
}

TEST(FsstMatcher, MatchesCodes) {
  const struct {
    std::string_view pattern;
    std::vector<uint8_t> codes;
    bool matches;
  } cases[] = {
      {"abc%", {0, 2, 255, 'd'}, true},        // "abcd": a symbol, then the last byte
      {"abc%", {255, 'a', 2, 255, 'b'}, false},  // "acb": fails at the second code
      {"abc%", {}, false},
      {"ab%", {1}, false},                     // "aab"
      {"a%", {1}, true},                       // a symbol completes the prefix and goes on
      {"abc%", {0, 255}, false},               // an escape without its byte
      {"c%", {255, 'x', 2}, false},            // the prefix later in the row does not count
      {"%aab%", {255, 'a', 1}, true},          // "aaab": found through the failure link
      {"%aab%", {255, 'a', 255, 'a', 0}, true},  // split over escapes and a symbol
      {"%ab%", {1}, true},                     // inside one symbol
      {"%bc%", {0, 2}, true},                  // across two symbols
      {"%bc%", {0, 255, 'x', 2}, false},
      {"%q%", {255, 'q'}, true},
      {"%q%", {}, false},
      {"%", {}, true},
      {"abc%", {7, 0}, false},                 // a code past the table leads to the fail state
  };
  for (const auto& c : cases) {
    const auto m = FsstMatcher::try_new(bytes(c.pattern), kSymbols, kLengths);
    ASSERT_TRUE(m.has_value()) << c.pattern;
    EXPECT_EQ(m->matches(c.codes), c.matches) << c.pattern;
  }
}

TEST(FsstMatcher, EmptyTableMatchesThroughEscapes) {
  const auto m = FsstMatcher::try_new(bytes("%bc%"), {}, {});
  ASSERT_TRUE(m.has_value());
  const std::vector<uint8_t> abcd = {255, 'a', 255, 'b', 255, 'c', 255, 'd'};
  EXPECT_TRUE(m->matches(abcd));
}

TEST(FsstMatcher, MatchRowsPacksWordsAndNegates) {
  const auto m = FsstMatcher::try_new(bytes("ab%"), kSymbols, kLengths);
  std::vector<uint8_t> codes;
  std::vector<uint32_t> offsets = {0};
  for (int i = 0; i < 130; ++i) {
    codes.push_back(i % 3 == 0 ? 0 : 2);
    offsets.push_back(static_cast<uint32_t>(codes.size()));
  }
  for (bool negated : {false, true}) {
    const BitBuffer bits = m->match_rows<uint32_t>(130, offsets, codes, negated);
    ASSERT_EQ(bits.len(), 130u);
    for (uint64_t i = 0; i < 130; ++i) EXPECT_EQ(bits.value(i), (i % 3 == 0) != negated) << i;
  }
  EXPECT_EQ(m->match_rows<uint32_t>(0, {}, codes, false).len(), 0u);
}

}  // namespace
}  // namespace tarnel::fsst
