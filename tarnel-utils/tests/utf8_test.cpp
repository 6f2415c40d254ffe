#include "tarnel/utils/utf8.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnel {
namespace {

TEST(Utf8, AcceptsValidText) {
  for (std::string_view text : {"", "ab", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF",
                                "0123456789abcdef0123456789abcdef\xC3\xA9"}) {
    EXPECT_EQ(validate_utf8(text), std::nullopt) << text;
  }
}

TEST(Utf8, ReportsTheFirstInvalidSequence) {
  struct Case {
    std::string text;
    size_t valid_up_to;
    std::optional<uint8_t> error_len;
  };
  const Case cases[] = {
      {"ab\xFF", 2, 1},                      // never valid
      {"ab\xC3", 2, std::nullopt},           // ends inside a sequence
      {"\x80", 0, 1},                        // lone continuation
      {"\xC0\x80", 0, 1},                    // overlong two-byte form
      {"\xE0\x80\x80", 0, 1},                // overlong three-byte form
      {"\xED\xA0\x80", 0, 1},                // surrogate
      {"\xF4\x90\x80\x80", 0, 1},            // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 1},            // no such lead byte
      {"x\xE2\x82", 1, std::nullopt},        // three-byte form cut short
      {"x\xE2\x82" "A", 1, 2},               // third byte is not a continuation
      {"\xF0\x9F\x98" "A", 0, 3},            // fourth byte is not a continuation
      {"\xF0\x9F", 0, std::nullopt},         //
      {"\xE2" "A", 0, 1},                    // second byte is not a continuation
      {"0123456789abcdefg\xFF" "0123456789", 17, 1},  // behind a run of ASCII words
      {"\xC3\xA9\xC3", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Utf8Error> e = validate_utf8(c.text);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->valid_up_to, c.valid_up_to);
    EXPECT_EQ(e->error_len, c.error_len);
  }
}

// Decoding agrees with validation: valid text comes back byte for byte
// through `append_utf8`, and where validation stops, decoding gives none and
// moves one byte.
TEST(Utf8, DecodesOneCodePointAtATime) {
  struct Case {
    std::string text;
    std::vector<std::optional<char32_t>> decoded;
  };
  const Case cases[] = {
      {"a\x7F", {U'a', U'\x7F'}},
      {"\xC2\x80\xC2\x9F\xC2\xA0", {U'\x80', U'\x9F', U'\xA0'}},
      {"\xE2\x80\xA8\xED\x9F\xBF", {U'\u2028', U'\uD7FF'}},
      {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", {U'\U0001F600', U'\U0010FFFF'}},
      {"\xEF\xBF\xBD", {U'\uFFFD'}},  // a real U+FFFD is not a broken byte
      {"\xFF" "a", {std::nullopt, U'a'}},
      {"\xC0\xAF", {std::nullopt, std::nullopt}},
      {"\xED\xA0\x80", {std::nullopt, std::nullopt, std::nullopt}},
      {"\xF4\x90\x80\x80", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"\xE2\x82", {std::nullopt, std::nullopt}},
      {"\xE2\x82" "A", {std::nullopt, std::nullopt, U'A'}},
      {"\xF0\x9F\x98", {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::optional<char32_t>> decoded;
    std::string again;
    for (size_t pos = 0; pos < c.text.size();) {
      decoded.push_back(decode_code_point(c.text, pos));
      if (decoded.back()) append_utf8(again, *decoded.back());
    }
    EXPECT_EQ(decoded, c.decoded);
    if (!validate_utf8(c.text)) {
      EXPECT_EQ(again, c.text);
    }
  }
  size_t pos = 0;
  EXPECT_EQ(next_code_point("\x80", pos), kReplacementCharacter);
  EXPECT_EQ(pos, 1u);
}

TEST(Utf8, ErrorTexts) {
  EXPECT_EQ(invalid_utf8_error(Utf8Error{2, 1}).to_string(),
            "Other error: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(invalid_utf8_error(Utf8Error{2, std::nullopt}).to_string(),
            "Other error: invalid utf-8: incomplete utf-8 byte sequence from index 2");
}

}  // namespace
}  // namespace tarnel
