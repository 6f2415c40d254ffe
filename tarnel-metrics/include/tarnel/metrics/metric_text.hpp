#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnel {

// A metric name, tag key or tag value: a reference to text that lives for the
// whole process (from `static_text`), or an owned string. Copies of a static
// text share the referenced characters.
class MetricText {
 public:
  MetricText() = default;
  MetricText(std::string owned) : text_{std::move(owned)} {}
  MetricText(const char* owned) : text_{std::string{owned}} {}

  // `text` must outlive every registry that will hold it (a literal).
  static MetricText static_text(std::string_view text) noexcept {
    MetricText t;
    t.text_ = text;
    return t;
  }

  std::string_view view() const noexcept {
    return std::visit([](const auto& t) { return std::string_view{t}; }, text_);
  }
  bool is_static() const noexcept { return std::holds_alternative<std::string_view>(text_); }

  friend bool operator==(const MetricText& a, const MetricText& b) noexcept {
    return a.view() == b.view();
  }

 private:
  std::variant<std::string_view, std::string> text_;
};

struct Tag {
  MetricText key;
  MetricText value;
};

}  // namespace tarnel
