/*
 * Decodes terminal input into key presses from a buffer that survives between calls. feed appends
 * bytes and calls decode_one until it returns 0, meaning the front of held_ is still incomplete;
 * flush runs the same loop with at_end set, which forces a decision on whatever is left.
 * decode_one tells apart plain characters, escape sequences and Esc followed by a key, and the
 * caller erases the bytes it reports as used.
 */
#include "browse/term/key_decoder.hpp"

#include <optional>

#include "browse/term/cell_buffer.hpp"

namespace tarnel::tui::browse {
namespace {

// xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
KeyPress with_modifiers(Key key, int param) {
  // A parameter of 5 gives bits 4, Ctrl; 6 gives bits 5, Ctrl and Shift. 0, for an absent
  // parameter, means no modifier.
  const int bits = param > 1 ? param - 1 : 0;
  return KeyPress::named(key, (bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0);
}

std::optional<Key> final_byte_key(char c) {
  switch (c) {
    case 'A': return Key::Up;
    case 'B': return Key::Down;
    case 'C': return Key::Right;
    case 'D': return Key::Left;
    case 'H': return Key::Home;
    case 'F': return Key::End;
    default: return std::nullopt;
  }
}

// Returns a key for every number, so decode_one can dereference the result unchecked.
std::optional<Key> tilde_key(int number) {
  switch (number) {
    case 1: case 7: return Key::Home;
    case 4: case 8: return Key::End;
    case 3: return Key::Delete;
    case 5: return Key::PageUp;
    case 6: return Key::PageDown;
    default: return Key::Other;  // insert, function keys
  }
}

// One byte outside any sequence.
KeyPress single_byte_key(unsigned char c, bool alt) {
  // These cases must come before the Ctrl range below, which contains Tab, Enter and Backspace
  // bytes: Ctrl+M sends 0x0D and so reads as Enter.
  switch (c) {
    case '\r': case '\n': return KeyPress::named(Key::Enter, false, alt);
    case '\t': return KeyPress::named(Key::Tab, false, alt);
    case 0x7F: case 0x08: return KeyPress::named(Key::Backspace, false, alt);
    case 0x00: return KeyPress::named(Key::Other, true, alt);
    default: break;
  }
  // 0x03 becomes 'a' + 3 - 1 = 'c' with Ctrl; in the next range 0x1C becomes '4' and 0x1F becomes
  // '7'.
  if (c >= 0x01 && c <= 0x1A) return KeyPress::character(static_cast<char32_t>('a' + c - 1), true, alt);
  if (c >= 0x1C && c <= 0x1F) return KeyPress::character(static_cast<char32_t>('4' + c - 0x1C), true, alt);
  return KeyPress::character(c, false, alt);
}

// Bytes a UTF-8 character starting with `lead` takes.
size_t utf8_length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // Also the answer for bytes that cannot lead a character, so callers test for values below 0x80
  // themselves.
  return 1;
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, std::vector<KeyPress>& keys) {
  held_.append(bytes);
  size_t used = 0;
  while (!held_.empty() && (used = decode_one(keys, false)) > 0) held_.erase(0, used);
}

void KeyDecoder::flush(std::vector<KeyPress>& keys) {
  size_t used = 0;
  while (!held_.empty() && (used = decode_one(keys, true)) > 0) held_.erase(0, used);
  // Leaves pending() false, so the reader goes back to waiting without a timeout.
  held_.clear();
}

size_t KeyDecoder::decode_one(std::vector<KeyPress>& keys, bool at_end) {
  const std::string_view in = held_;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
  if (byte(0) != 0x1B) {
    const size_t len = utf8_length(byte(0));
    // With only 0xC3 of the pair 0xC3 0xA9 present, the byte waits for the next feed. At the end,
    // one replacement character stands for all the held bytes.
    if (len > in.size()) {
      if (!at_end) return 0;
      keys.push_back(KeyPress::character(0xFFFD));
      return in.size();
    }
    if (len == 1) {
      // A byte above 0x7F that cannot start a character is broken input.
      keys.push_back(byte(0) < 0x80 ? single_byte_key(byte(0), false) : KeyPress::character(0xFFFD));
      return 1;
    }
    size_t pos = 0;
    const char32_t cp = next_code_point(in.substr(0, len), pos);
    keys.push_back(KeyPress::character(cp));
    return pos;
  }
  if (in.size() == 1) {
    if (!at_end) return 0;
    keys.push_back(KeyPress::named(Key::Esc));
    return 1;
  }
  const char kind = in[1];
  if (kind == '[' || kind == 'O') {
    // CSI: parameters and intermediates up to a final byte in @..~.
    size_t end = 2;
    while (end < in.size() && (byte(end) < 0x40 || byte(end) > 0x7E)) {
      // Only the Esc is used up when giving up, so the bytes after it are decoded as ordinary
      // keys. The length limit keeps endless parameters from being held back forever.
      if (byte(end) < 0x20 || end > 32) {  // not a sequence after all
        keys.push_back(KeyPress::named(Key::Esc));
        return 1;
      }
      ++end;
    }
    if (end >= in.size()) {
      if (!at_end) return 0;
      if (in.size() == 2) {  // Alt+[ or Alt+O typed alone
        keys.push_back(KeyPress::character(static_cast<unsigned char>(kind), false, true));
        return 2;
      }
      // A flush of Esc [ 1 yields Esc here, then '[' and '1' as characters on the next rounds.
      keys.push_back(KeyPress::named(Key::Esc));
      return 1;
    }
    const std::string_view params = in.substr(2, end - 2);
    const char final_byte = in[end];
    // For Esc [ 1 ; 5 A, first is 1 and second is 5, which gives Ctrl+Up; Esc [ 3 ~ leaves second
    // at 0 and gives plain Delete.
    int first = 0, second = 0;
    bool in_second = false;
    for (char c : params) {
      if (c == ';') {
        in_second = true;
      } else if (c >= '0' && c <= '9') {
        int& n = in_second ? second : first;
        // The bound stops growth at five digits, so long digit runs cannot overflow int.
        if (n < 10000) n = n * 10 + (c - '0');
      }
    }
    if (kind == 'O') second = first;  // SS3 keys carry no number, at most a modifier
    if (final_byte == '~') {
      keys.push_back(with_modifiers(*tilde_key(first), second));
    } else if (final_byte == 'Z') {
      keys.push_back(KeyPress::named(Key::Other, false, false, true));  // back-tab
    } else if (auto key = final_byte_key(final_byte)) {
      keys.push_back(with_modifiers(*key, second));
    } else {
      // An unknown sequence is still consumed whole, so its bytes do not show up as typed text.
      keys.push_back(KeyPress::named(Key::Other));
    }
    return end + 1;
  }
  // Only the first Esc is taken, as the second may open a sequence: Esc Esc [ A gives Esc, then
  // Up.
  if (kind == 0x1B) {
    keys.push_back(KeyPress::named(Key::Esc));
    return 1;
  }
  // Esc then a key: that key with Alt.
  const size_t len = utf8_length(static_cast<unsigned char>(kind));
  if (1 + len > in.size()) {
    if (!at_end) return 0;
    keys.push_back(KeyPress::named(Key::Esc));
    return 1;
  }
  if (len == 1) {
    const auto c = static_cast<unsigned char>(kind);
    keys.push_back(c < 0x80 ? single_byte_key(c, true) : KeyPress::character(0xFFFD, false, true));
    return 2;
  }
  size_t pos = 0;
  const char32_t cp = next_code_point(in.substr(1, len), pos);
  keys.push_back(KeyPress::character(cp, false, true));
  return 1 + pos;
}

}  // namespace tarnel::tui::browse
