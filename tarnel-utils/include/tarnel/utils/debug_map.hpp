#pragma once
// The map shape of the debug notation: `{k: v, k: v}` compact, and in the
// alternate mode one `k: v,` per line indented by four blanks; `{}` when empty.

#include <string>
#include <string_view>
#include <utility>

#include "tarnel/utils/debug.hpp"

namespace tarnel {

class DebugMap {
 public:
  explicit DebugMap(DebugWriter& w) : w_(&w) { w_->write('{'); }

  // Key and value written by `key(DebugWriter&)` and `value(DebugWriter&)`.
  template <class KeyFn, class ValueFn>
  DebugMap& entry_with(KeyFn&& key, ValueFn&& value) {
    if (!w_->alternate()) {
      if (any_) w_->write(", ");
      any_ = true;
      key(*w_);
      w_->write(": ");
      value(*w_);
      return *this;
    }
    if (!any_) w_->write('\n');
    any_ = true;
    // The entry is printed on its own, then indented one level; the outer
    // writer adds its own indentation at each line start.
    std::string text;
    DebugWriter sub(text, w_->options());
    key(sub);
    sub.write(": ");
    value(sub);
    std::string indented = "    ";
    for (char c : text) {
      indented += c;
      if (c == '\n') indented += "    ";
    }
    w_->write(indented);
    w_->write(",\n");
    return *this;
  }

  template <class K, class V>
  DebugMap& entry(const K& key, const V& value) {
    return entry_with([&](DebugWriter& w) { w.value(key); }, [&](DebugWriter& w) { w.value(value); });
  }

  void finish() { w_->write('}'); }

 private:
  DebugWriter* w_;
  bool any_ = false;
};

}  // namespace tarnel
