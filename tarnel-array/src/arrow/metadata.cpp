/*
 * Looks up and sets string pairs by a linear scan of an ordered list. Where a key occurs twice,
 * both see only the first entry.
 */
#include "tarnel/array/arrow/metadata.hpp"

#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/debug_map.hpp"

namespace tarnel::arrow {

std::optional<std::string_view> Metadata::get(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return std::string_view(v);
  }
  return std::nullopt;
}

// Replacing keeps the entry's position; a new key goes to the end.
void Metadata::set(std::string key, std::string value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

void Metadata::fmt_debug(DebugWriter& w) const {
  DebugMap map(w);
  for (const auto& [k, v] : entries_) map.entry(k, v);
  map.finish();
}

}  // namespace tarnel::arrow
