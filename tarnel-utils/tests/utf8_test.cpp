#include "tarnel/utils/utf8.hpp"

#include <string>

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

TEST(Utf8, ErrorTexts) {
  EXPECT_EQ(invalid_utf8_error(Utf8Error{2, 1}).to_string(),
            "Other error: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(invalid_utf8_error(Utf8Error{2, std::nullopt}).to_string(),
            "Other error: invalid utf-8: incomplete utf-8 byte sequence from index 2");
}

}  // namespace
}  // namespace tarnel
