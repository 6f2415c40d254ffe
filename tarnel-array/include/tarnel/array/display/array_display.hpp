#pragma once
// An array printed compactly: a one-line summary, a bracketed list of its
// values, or its encoding tree.
//
//     fmt::format("{}", ArrayDisplay(a, ArrayDisplayMode::value_list(), ctx))     [1, 2, 3]
//     "{:.5}" limits the list to 5 items (the last three always shown),
//     "{:#}" puts every item on its own line.
// Values are read with the context given; a value list without one is a
// programming error (a stop).

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

class ExecutionCtx;

struct ArrayDisplayMode {
  enum class Kind : uint8_t { Summary, ValueList, Tree };

  Kind kind = Kind::Summary;
  bool compact_separator = false;  // ValueList: "," instead of ", "
  bool buffers = false;            // Tree: buffer lines
  bool metadata = false;           // Tree: metadata lines
  bool stats = false;              // Tree: sizes, statistics, buffer shares

  static ArrayDisplayMode summary() { return {}; }
  static ArrayDisplayMode value_list(bool compact_separator = false) {
    return {.kind = Kind::ValueList, .compact_separator = compact_separator};
  }
  static ArrayDisplayMode tree(bool buffers, bool metadata, bool stats) {
    return {.kind = Kind::Tree, .buffers = buffers, .metadata = metadata, .stats = stats};
  }
};

// What a formatter asks of the display besides the mode.
struct DisplayOptions {
  std::optional<uint64_t> precision;  // value-list limit (16 when absent)
  bool alternate = false;             // value list one item per line
};

class ArrayDisplay {
 public:
  ArrayDisplay(const ArrayRef& array, ArrayDisplayMode mode) : array_(array), mode_(mode) {}
  ArrayDisplay(const ArrayRef& array, ArrayDisplayMode mode, ExecutionCtx& ctx)
      : array_(array), mode_(mode), ctx_(&ctx) {}

  void fmt_display(std::string& out, DisplayOptions options = {}) const;
  std::string to_string(DisplayOptions options = {}) const;

 private:
  const ArrayRef& array_;
  ArrayDisplayMode mode_;
  ExecutionCtx* ctx_ = nullptr;
};

// The display of the value at `index` read with `ctx`, or "<error: ...>" when it cannot be read.
std::string value_text(const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);

}  // namespace tarnel

template <>
struct fmt::formatter<tarnel::ArrayDisplay> {
  tarnel::DisplayOptions options;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      options.alternate = true;
      ++it;
    }
    if (it != ctx.end() && *it == '.') {
      uint64_t precision = 0;
      for (++it; it != ctx.end() && *it >= '0' && *it <= '9'; ++it) precision = precision * 10 + (*it - '0');
      options.precision = precision;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid array display format");
    return it;
  }

  template <class FormatContext>
  auto format(const tarnel::ArrayDisplay& display, FormatContext& ctx) const {
    const std::string text = display.to_string(options);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
