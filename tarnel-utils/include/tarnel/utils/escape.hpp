#pragma once

// Texts that people give (field names, paths, options) shown inside displayed
// expressions and types: control and invisible characters, quotes and
// backslashes are escaped so the text reads unambiguously on one line.

#include <algorithm>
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
