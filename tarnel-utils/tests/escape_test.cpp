/*
 * Compares two renderings of text with exact expected strings. display_escaped spells out what it
 * will not print, so the reader can tell which character or byte was there, while terminal_text
 * puts U+FFFD in place of control characters and broken bytes. The last test drives
 * write_terminal_text, which fills a bounded buffer and moves a position through the input.
 */
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnel/utils/escape.hpp"

namespace tarnel {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  display_escaped(out, text);
  return out;
}

// A combining mark is escaped at the start, where it would attach to whatever is printed before
// the text, and kept after a letter; one case holds U+0301 in both places.
TEST(DisplayEscaped, Cases) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view expected;
  };
  // Some literals are split because a hex escape takes in every hex digit after it, such as the b
  // after \xa0. The input with a NUL passes its length, since a view made from the bare literal
  // would stop there.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"plain", "name with blank", "name with blank"},
      {"named escapes", std::string_view{"\0\t\r\n", 4}, "\\0\\t\\r\\n"},
      {"quotes and backslash", "\"'\\", "\\\"\\'\\\\"},
      {"other control", "\x01\x7f", "\\u{1}\\u{7f}"},
      {"printable non-ASCII kept", "caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},
      {"non-ASCII separators", "a\xc2\xa0" "b\xe2\x80\xa8", "a\\u{a0}b\\u{2028}"},
      {"format character", "\xe2\x80\x8b", "\\u{200b}"},
      {"private use", "\xee\x80\x80", "\\u{e000}"},
      {"unassigned", "\xcd\xb8", "\\u{378}"},
      {"leading combining mark escaped", "\xcc\x81" "a\xcc\x81", "\\u{301}a\xcc\x81"},
      {"emoji kept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      // Not UTF-8: the bytes are shown, never passed through.
      {"stray continuation byte", "a\x80z", "a\\x80z"},
      {"truncated sequence", "\xe6\x97", "\\xe6\\x97"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.input), c.expected) << c.name;
}

TEST(DisplayEscaped, AppendsAndFormats) {
  std::string out = "x=";
  display_escaped(out, "a\"b");
  EXPECT_EQ(out, "x=a\\\"b");
  EXPECT_EQ(fmt::format("[{}]", DisplayEscaped{"\n"}), "[\\n]");
}

// What a terminal would take as a command never passes; everything else,
// including what the display escaping would mark, prints as it is.
TEST(TerminalText, Cases) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view one_line;    // TerminalLayout::Replaced
    std::string_view own_layout;  // TerminalLayout::Kept
  };
  // C2 9B is one code point, U+009B, and gives one replacement, while broken input gives one for
  // each byte: six bad bytes after the a become six marks. C2 A0 lies just past the C1 controls
  // and stays.
  const std::vector<Case> cases = {
      {"empty", "", "", ""},
      {"plain and printable non-ASCII", "caf\xc3\xa9 \xe6\x97\xa5\\\"", "caf\xc3\xa9 \xe6\x97\xa5\\\"",
       "caf\xc3\xa9 \xe6\x97\xa5\\\""},
      {"escape sequences", "evil\x1b[2J\x1b]0;pwned\x07x", "evil\uFFFD[2J\uFFFD]0;pwned\uFFFDx",
       "evil\uFFFD[2J\uFFFD]0;pwned\uFFFDx"},
      {"newline and tab", "a\nb\tc", "a\uFFFDb\uFFFDc", "a\nb\tc"},
      {"carriage return, NUL, backspace", std::string_view{"a\rb\0c\bd", 7}, "a\uFFFDb\uFFFDc\uFFFDd",
       "a\uFFFDb\uFFFDc\uFFFDd"},
      {"DEL", "a\x7f", "a\uFFFD", "a\uFFFD"},
      {"C1 controls", "\xc2\x80\xc2\x9b" "1m\xc2\x9f\xc2\xa0", "\uFFFD\uFFFD" "1m\uFFFD\xc2\xa0",
       "\uFFFD\uFFFD" "1m\uFFFD\xc2\xa0"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\uFFFDb\uFFFD", "a\uFFFDb\uFFFD"},
      {"format and combining characters stay", "\xe2\x80\x8b\xcc\x81", "\xe2\x80\x8b\xcc\x81",
       "\xe2\x80\x8b\xcc\x81"},
      {"bytes that are not UTF-8", "a\xff\x80\xc0\xaf\xe6\x97", "a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD",
       "a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"an 8-bit CSI byte", "\x9b" "2J", "\uFFFD" "2J", "\uFFFD" "2J"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_text(c.input), c.one_line) << c.name;
    // Keeping the layout spares only newline and tab; a carriage return is replaced in both modes.
    EXPECT_EQ(terminal_text(c.input, TerminalLayout::Kept), c.own_layout) << c.name;
  }
  std::string out = "name: ";
  append_terminal_text(out, "\x1b");
  EXPECT_EQ(out, "name: \uFFFD");
}

// Written piece by piece into bounded room (a stop's report, a long text):
// no code point is cut at a piece's end.
TEST(TerminalText, PiecesKeepWholeCodePoints) {
  std::string input, expected;
  for (int i = 0; i < 300; ++i) {
    input += "\x1b\xc3\xa9";
    expected += "\uFFFD\xc3\xa9";
  }
  EXPECT_EQ(terminal_text(input), expected);
  char room[4];
  size_t pos = 0;
  // U+FFFD takes three bytes, so nothing fits into two and pos stays where it was.
  EXPECT_EQ(write_terminal_text(input, pos, std::span<char>(room, 2), TerminalLayout::Kept), 0u);
  EXPECT_EQ(pos, 0u);
  // The mark fills three of the four bytes, and the two-byte character after it no longer fits.
  // The result counts bytes written, while pos counts input bytes consumed, here the single escape
  // byte.
  EXPECT_EQ(write_terminal_text(input, pos, std::span<char>(room, 4), TerminalLayout::Kept), 3u);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(std::string_view(room, 3), "\uFFFD");
}

}  // namespace
}  // namespace tarnel
