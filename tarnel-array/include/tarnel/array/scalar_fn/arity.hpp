#pragma once
// How many children a scalar function takes, and the names of its argument slots.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tarnel/utils/debug.hpp"

namespace tarnel {

class Arity {
 public:
  static constexpr Arity exact(uint64_t n) noexcept { return Arity(false, n, n); }
  // At least `min`, and at most `max` when given.
  static constexpr Arity variadic(uint64_t min, std::optional<uint64_t> max = std::nullopt) noexcept {
    return Arity(true, min, max);
  }

  bool is_exact() const noexcept { return !variadic_; }
  uint64_t min() const noexcept { return min_; }
  std::optional<uint64_t> max() const noexcept { return max_; }
  bool accepts(uint64_t count) const noexcept { return count >= min_ && (!max_ || count <= *max_); }

  // "3", "0+", "2" (variadic with min = max) or "1..4".
  void fmt_display(std::string& out) const;
  std::string to_string() const;
  // Exact(3) or Variadic { min: 1, max: Some(4) }
  void fmt_debug(DebugWriter& w) const;

  friend bool operator==(const Arity&, const Arity&) = default;

 private:
  constexpr Arity(bool variadic, uint64_t min, std::optional<uint64_t> max) noexcept
      : variadic_(variadic), min_(min), max_(max) {}
  bool variadic_;
  uint64_t min_;
  std::optional<uint64_t> max_;
};

// The name of one argument slot: a static text, or a text the name shares
// (a pack field name, a name computed from the position).
class ChildName {
 public:
  constexpr ChildName(std::string_view static_text) noexcept : text_(static_text) {}
  constexpr ChildName(const char* static_text) noexcept : text_(static_text) {}
  static ChildName owned(std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    ChildName name{std::string_view(*shared)};
    name.owner_ = std::move(shared);
    return name;
  }

  std::string_view as_str() const noexcept { return text_; }
  friend bool operator==(const ChildName& a, const ChildName& b) noexcept { return a.text_ == b.text_; }
  void fmt_debug(DebugWriter& w) const { w.write_quoted(text_); }

 private:
  std::string_view text_;
  std::shared_ptr<const std::string> owner_;
};

}  // namespace tarnel

template <>
struct fmt::formatter<tarnel::Arity> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const tarnel::Arity& arity, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(arity.to_string(), ctx);
  }
};
