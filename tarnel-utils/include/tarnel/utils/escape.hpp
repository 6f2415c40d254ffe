#pragma once

// Texts that people give (field names, paths, options) shown inside displayed
// expressions and types: control and invisible characters, quotes and
// backslashes are escaped so the text reads unambiguously on one line.
// And text bound for a terminal, which must never hand it a command.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace tarnel {

// Appends `text` to `out` with escapes, without surrounding quotes:
// NUL, tab, CR and LF as \0 \t \r \n; backslash and both quotes preceded by a
// backslash; other unprintable characters, and a combining mark that opens the
// text, as \u{hex}. Bytes that are not valid UTF-8 are written as \xNN.
void display_escaped(std::string& out, std::string_view text);

// fmt adapter: fmt::format("{}", DisplayEscaped{name}).
struct DisplayEscaped {
  std::string_view text;
};

// What a terminal may take as a command: the C0 controls, DEL, the C1
// controls, and the line and paragraph separators.
bool is_terminal_control(char32_t c);

// Whether the newlines and tabs of a text are its own layout (a printed
// report) or part of something to show on one line (a name).
enum class TerminalLayout { Replaced, Kept };

// Text from a file made safe to print, as the browser shows it: each
// terminal control and each byte that is not part of valid UTF-8 becomes
// U+FFFD, so no file can move the cursor, clear the screen or retitle the
// window. `Kept` leaves newlines and tabs.
void append_terminal_text(std::string& out, std::string_view text, TerminalLayout layout = TerminalLayout::Replaced);
// The same into `out`, allocating nothing (for a report on the way out of a
// program without memory): from `pos`, the whole code points that fit,
// `pos` moved past them; the bytes written.
size_t write_terminal_text(std::string_view text, size_t& pos, std::span<char> out, TerminalLayout layout) noexcept;
std::string terminal_text(std::string_view text, TerminalLayout layout = TerminalLayout::Replaced);

}  // namespace tarnel

template <>
struct fmt::formatter<tarnel::DisplayEscaped> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }

  template <class FormatContext>
  auto format(const tarnel::DisplayEscaped& e, FormatContext& ctx) const {
    std::string text;
    tarnel::display_escaped(text, e.text);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
