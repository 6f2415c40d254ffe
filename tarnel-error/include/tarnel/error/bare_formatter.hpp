#pragma once
// Base of fmt formatters whose display is a fixed text written unchanged:
// width, fill, alignment and precision in the placeholder are accepted and
// ignored, so "{:>8}" of a type name still prints the bare name. A caller
// that lays out a table pads the text itself.

#include <algorithm>
#include <string_view>

#include <fmt/core.h>

namespace tarnel {

struct BareFormatter {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }

 protected:
  template <class FormatContext>
  static auto write(std::string_view text, FormatContext& ctx) {
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

}  // namespace tarnel
