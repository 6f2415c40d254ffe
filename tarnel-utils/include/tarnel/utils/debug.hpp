#pragma once

// The debug notation shared by every record: unit, tuple-like, record-like and
// list shapes, each in a compact or an alternate (pretty, four-space indented)
// mode, with integers in decimal or, when asked, hexadecimal.
//
// A type takes part by offering either a member
//     void fmt_debug(tarnel::DebugWriter& w) const;
// or a free function found by argument-dependent lookup
//     void fmt_debug(tarnel::DebugWriter& w, const T& value);
// Nested values are printed through the same writer, so they follow the mode
// of their container. Integers, floats, bool, chars, strings, optionals and
// ranges have built-in forms.
//
//     void fmt_debug(DebugWriter& w) const {
//       w.record("DecimalDType").field("precision", precision).field("scale", scale).finish();
//     }
//     to_debug_string(d)          -> DecimalDType { precision: 10, scale: 2 }
//     to_debug_string_pretty(d)   -> DecimalDType {\n    precision: 10,\n    scale: 2,\n}
//     fmt::format("{:#}", debug(d))  -> the pretty form inside any fmt text

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace tarnel {

struct DebugOptions {
  bool alternate = false;  // pretty form: one field per line, four-space indents
  bool hex = false;        // integers in lower-case hexadecimal, no prefix
};

class DebugWriter;
class DebugRecord;
class DebugTuple;
class DebugList;

template <class T>
concept DebugMember = requires(const T& value, DebugWriter& w) { value.fmt_debug(w); };

template <class T>
concept DebugFree = requires(const T& value, DebugWriter& w) { fmt_debug(w, value); };

namespace debug_detail {

// Output state shared by a writer and the writers it derives for nested
// values, so indentation carries into nested forms whatever their mode.
struct Sink {
  std::string* out;
  unsigned indent = 0;
  bool on_newline = false;
};

template <class T>
inline constexpr bool is_char_v =
    std::is_same_v<T, char> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
    std::is_same_v<T, char32_t> || std::is_same_v<T, wchar_t>;

template <class T>
inline constexpr bool is_int128_v =
    std::is_same_v<T, __int128> || std::is_same_v<T, unsigned __int128>;

template <class T>
inline constexpr bool is_string_like_v = std::is_convertible_v<const T&, std::string_view>;

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

}  // namespace debug_detail

class DebugWriter {
 public:
  // Appends to `out`.
  explicit DebugWriter(std::string& out, DebugOptions options = {}) noexcept
      : own_{&out}, sink_{&own_}, options_{options} {}

  DebugWriter(const DebugWriter&) = delete;
  DebugWriter& operator=(const DebugWriter&) = delete;

  bool alternate() const noexcept { return options_.alternate; }
  bool hex() const noexcept { return options_.hex; }
  DebugOptions options() const noexcept { return options_; }

  // A writer over the same output with the default options, compact and
  // decimal, whatever this one's are (a buffer's contents, for instance).
  DebugWriter plain() noexcept { return DebugWriter{sink_, {}}; }
  // The same with the alternate form off: one line, integers as this one's.
  DebugWriter compact() noexcept { return DebugWriter{sink_, {.alternate = false, .hex = options_.hex}}; }

  // Raw text. In the alternate mode every line that a nested form starts is
  // indented to its depth, so multi-line texts (an error's display with its
  // context chain) stay aligned inside a record.
  void write(std::string_view text);
  void write(char c) { write(std::string_view{&c, 1}); }

  template <class... Args>
  void write_fmt(fmt::format_string<Args...> format, Args&&... args) {
    write(fmt::format(format, std::forward<Args>(args)...));
  }

  // The unit shape: the name alone.
  void unit(std::string_view name) { write(name); }

  [[nodiscard]] DebugRecord record(std::string_view name);
  [[nodiscard]] DebugTuple tuple(std::string_view name);
  [[nodiscard]] DebugList list();

  // Prints one value in its debug form.
  template <class T>
  void value(const T& v);

  void write_integer(std::int64_t v);
  void write_integer(std::uint64_t v);
  void write_integer(__int128 v);
  void write_integer(unsigned __int128 v);
  void write_float(double v);
  void write_float(float v);
  void write_bool(bool v) { write(v ? "true" : "false"); }
  // A text in double quotation marks, escaped.
  void write_quoted(std::string_view text);
  // One character in single quotation marks, escaped.
  void write_quoted_char(char32_t c);

 private:
  friend class DebugRecord;
  friend class DebugTuple;
  friend class DebugList;

  DebugWriter(debug_detail::Sink* sink, DebugOptions options) noexcept
      : own_{nullptr}, sink_{sink}, options_{options} {}

  void push_indent() noexcept { ++sink_->indent; }
  void pop_indent() noexcept { --sink_->indent; }

  debug_detail::Sink own_;
  debug_detail::Sink* sink_;
  DebugOptions options_;
};

// Record-like shape: `Name { a: 1, b: 2 }`; no fields prints the name alone.
class DebugRecord {
 public:
  template <class T>
  DebugRecord& field(std::string_view name, const T& v) {
    return field_with(name, [&v](DebugWriter& w) { w.value(v); });
  }
  // The value is written by `fn(DebugWriter&)`, for forms that are not a value
  // of their own (a name built at print time, an escaped display text...).
  template <class F>
  DebugRecord& field_with(std::string_view name, F&& fn) {
    begin_field(name);
    fn(*w_);
    end_field();
    return *this;
  }
  void finish();

 private:
  friend class DebugWriter;
  explicit DebugRecord(DebugWriter& w) noexcept : w_{&w} {}
  void begin_field(std::string_view name);
  void end_field();

  DebugWriter* w_;
  bool has_fields_ = false;
};

// Tuple-like shape: `Name(a, b)`; no fields prints the name alone.
class DebugTuple {
 public:
  template <class T>
  DebugTuple& field(const T& v) {
    return field_with([&v](DebugWriter& w) { w.value(v); });
  }
  template <class F>
  DebugTuple& field_with(F&& fn) {
    begin_field();
    fn(*w_);
    end_field();
    return *this;
  }
  void finish();

 private:
  friend class DebugWriter;
  explicit DebugTuple(DebugWriter& w) noexcept : w_{&w} {}
  void begin_field();
  void end_field();

  DebugWriter* w_;
  bool has_fields_ = false;
};

// List shape: `[a, b]`; no entries prints `[]` in both modes.
class DebugList {
 public:
  template <class T>
  DebugList& entry(const T& v) {
    return entry_with([&v](DebugWriter& w) { w.value(v); });
  }
  template <class F>
  DebugList& entry_with(F&& fn) {
    begin_entry();
    fn(*w_);
    end_entry();
    return *this;
  }
  template <class R>
  DebugList& entries(const R& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  void finish();

 private:
  friend class DebugWriter;
  explicit DebugList(DebugWriter& w) noexcept : w_{&w} { w_->write('['); }
  void begin_entry();
  void end_entry();

  DebugWriter* w_;
  bool has_entries_ = false;
};

inline DebugRecord DebugWriter::record(std::string_view name) {
  write(name);
  return DebugRecord{*this};
}

inline DebugTuple DebugWriter::tuple(std::string_view name) {
  write(name);
  return DebugTuple{*this};
}

inline DebugList DebugWriter::list() { return DebugList{*this}; }

template <class T>
void DebugWriter::value(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (DebugMember<U>) {
    v.fmt_debug(*this);
  } else if constexpr (DebugFree<U>) {
    fmt_debug(*this, v);
  } else if constexpr (std::is_same_v<U, bool>) {
    write_bool(v);
  } else if constexpr (debug_detail::is_char_v<U>) {
    write_quoted_char(static_cast<char32_t>(v));
  } else if constexpr (debug_detail::is_int128_v<U>) {
    write_integer(v);
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    write_integer(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<U>) {
    write_integer(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_enum_v<U>) {
    static_assert(!std::is_enum_v<U>, "give the enum a fmt_debug that prints its variant name");
  } else if constexpr (std::is_floating_point_v<U>) {
    if constexpr (std::is_same_v<U, float>) {
      write_float(v);
    } else {
      write_float(static_cast<double>(v));
    }
  } else if constexpr (debug_detail::is_string_like_v<U>) {
    write_quoted(std::string_view{v});
  } else if constexpr (debug_detail::is_optional_v<U>) {
    if (v.has_value()) {
      tuple("Some").field(*v).finish();
    } else {
      unit("None");
    }
  } else if constexpr (std::ranges::input_range<const U>) {
    list().entries(v).finish();
  } else {
    static_assert(DebugMember<U>, "type has no debug form: add a fmt_debug(DebugWriter&)");
  }
}

// Whose options the elements of a truncated list follow.
enum class ListOptions : std::uint8_t {
  Default,  // compact and decimal whatever the enclosing form's (a byte buffer's contents)
  Caller,   // the writer's own: the alternate form puts a whole list one element a line
};

// The elements of a long sequence: all of them as a list when there are at
// most `limit`, otherwise "[" the first `limit` each followed by ", " then
// "...]". The cut form always stays on one line, so a huge buffer does too in
// a pretty record; with ListOptions::Default the whole list is printed with
// the default options, one line of decimal numbers.
template <class R>
void debug_list_truncated(DebugWriter& w, const R& range, std::size_t limit = 16,
                          ListOptions options = ListOptions::Default) {
  DebugWriter p = options == ListOptions::Default ? w.plain() : w.compact();
  const auto size = static_cast<std::size_t>(std::ranges::size(range));
  if (size <= limit) {
    (options == ListOptions::Default ? p : w).list().entries(range).finish();
    return;
  }
  p.write('[');
  auto it = std::ranges::begin(range);
  for (std::size_t i = 0; i < limit; ++i, ++it) {
    p.value(*it);
    p.write(", ");
  }
  p.write("...]");
}

// The debug form of a value as a string.
template <class T>
std::string to_debug_string(const T& v, DebugOptions options = {}) {
  std::string out;
  DebugWriter w{out, options};
  w.value(v);
  return out;
}

template <class T>
std::string to_debug_string_pretty(const T& v) {
  return to_debug_string(v, DebugOptions{.alternate = true});
}

// `fmt` adapter: fmt::format("{}", debug(x)) for the compact form, "{:#}" for
// the pretty form, "{:x}" / "{:#x}" for the same with hexadecimal integers.
template <class T>
struct DebugView {
  const T& value;
};

template <class T>
DebugView<T> debug(const T& v) {
  return DebugView<T>{v};
}

}  // namespace tarnel

template <class T>
struct fmt::formatter<tarnel::DebugView<T>> {
  tarnel::DebugOptions options;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      options.alternate = true;
      ++it;
    }
    if (it != ctx.end() && *it == 'x') {
      options.hex = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid debug format");
    return it;
  }

  template <class FormatContext>
  auto format(const tarnel::DebugView<T>& view, FormatContext& ctx) const {
    const std::string text = tarnel::to_debug_string(view.value, options);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
