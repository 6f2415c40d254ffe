// Raw terminal bytes become key presses, whatever way the input is split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/term/key_decoder.hpp"

namespace tarnel::tui::browse {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<KeyPress> keys;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

KeyPress named(Key k, bool ctrl = false, bool alt = false, bool shift = false) {
  return KeyPress::named(k, ctrl, alt, shift);
}
KeyPress ch(char32_t c, bool ctrl = false, bool alt = false) { return KeyPress::character(c, ctrl, alt); }

std::vector<KeyPress> decode_whole(const std::string& bytes) {
  KeyDecoder decoder;
  std::vector<KeyPress> keys;
  decoder.feed(bytes, keys);
  decoder.flush(keys);
  return keys;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, BytesGiveKeys) { EXPECT_EQ(decode_whole(GetParam().bytes), GetParam().keys); }

// Fed one byte at a time, with the quiet-input flush only at the end.
TEST_P(Decode, SplitInputGivesTheSameKeys) {
  const DecodeCase& c = GetParam();
  KeyDecoder decoder;
  std::vector<KeyPress> keys;
  for (char b : c.bytes) decoder.feed(std::string(1, b), keys);
  decoder.flush(keys);
  EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    KeyDecoder, Decode,
    ::testing::Values(
        DecodeCase{"letters", "aQ/", {ch('a'), ch('Q'), ch('/')}},
        DecodeCase{"utf8", "é日", {ch(U'é'), ch(U'日')}},
        DecodeCase{"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {named(Key::Up), named(Key::Down), named(Key::Right), named(Key::Left)}},
        DecodeCase{"application_mode_arrows", "\x1bOA\x1bOH", {named(Key::Up), named(Key::Home)}},
        DecodeCase{"ctrl_up", "\x1b[1;5A", {named(Key::Up, true)}},
        DecodeCase{"shift_alt_right", "\x1b[1;4C", {named(Key::Right, false, true, true)}},
        DecodeCase{"tilde_keys", "\x1b[5~\x1b[6~\x1b[3~\x1b[1~\x1b[4~",
                   {named(Key::PageUp), named(Key::PageDown), named(Key::Delete), named(Key::Home), named(Key::End)}},
        DecodeCase{"function_key_is_other", "\x1b[15~", {named(Key::Other)}},
        DecodeCase{"back_tab", "\x1b[Z", {named(Key::Other, false, false, true)}},
        DecodeCase{"enter_tab_backspace", "\r\t\x7f", {named(Key::Enter), named(Key::Tab), named(Key::Backspace)}},
        DecodeCase{"ctrl_letters", "\x03\x0e\x13", {ch('c', true), ch('n', true), ch('s', true)}},
        DecodeCase{"alt_letter", "\x1bv", {ch('v', false, true)}},
        DecodeCase{"alt_less_than", "\x1b<", {ch('<', false, true)}},
        DecodeCase{"lone_escape", "\x1b", {named(Key::Esc)}},
        DecodeCase{"double_escape", "\x1b\x1b", {named(Key::Esc), named(Key::Esc)}},
        DecodeCase{"broken_utf8", "\xff" "a", {ch(0xFFFD), ch('a')}},
        DecodeCase{"truncated_sequence", "\x1b[1;", {named(Key::Esc), ch('['), ch('1'), ch(';')}}),
    [](const auto& info) { return info.param.name; });

TEST(KeyDecoder, EscapeWaitsForMoreInput) {
  KeyDecoder decoder;
  std::vector<KeyPress> keys;
  decoder.feed("\x1b", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(decoder.pending());
  decoder.feed("[A", keys);
  EXPECT_EQ(keys, std::vector<KeyPress>{named(Key::Up)});
  EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoder, WordPacksFlagsAtTheirBits) {
  EXPECT_EQ(ch('n', true).to_word(), 0x1'0000'006EULL);
  EXPECT_EQ(named(Key::Other, false, true, true).to_word(), 0x0001'0100'0011'000DULL);
}

}  // namespace
}  // namespace tarnel::tui::browse
