#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tarnel {

// Folds `items` into one value as a balanced tree rather than a left-leaning
// chain, so the depth of the result grows with log2 of the count: each level
// combines neighbours 2i and 2i+1; with an odd count the last item joins the
// last pair's result as its right operand. One item comes back unchanged; no
// items give none.
template <class T, class Combine>
std::optional<T> reduce_balanced(std::vector<T> items, Combine&& combine) {
  if (items.empty()) return std::nullopt;
  while (items.size() > 1) {
    std::vector<T> next;
    next.reserve(items.size() / 2);
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      next.push_back(combine(std::move(items[i]), std::move(items[i + 1])));
    }
    if (items.size() % 2 == 1) {
      next.back() = combine(std::move(next.back()), std::move(items.back()));
    }
    items = std::move(next);
  }
  return std::optional<T>{std::move(items.front())};
}

}  // namespace tarnel
