/*
 * Holds the small helpers behind scheme rules: matching a child index against a selector, and
 * building one exclusion per dictionary scheme, all with the same children.
 */
#include "tarnel/compressor/scheme.hpp"

#include <algorithm>

#include "tarnel/compressor/compressor.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::compressor {

void SchemeId::fmt_debug(DebugWriter& w) const { w.record("SchemeId").field("name", name).finish(); }

bool ChildSelector::covers(uint64_t child_index) const {
  switch (kind_) {
    case Kind::All:
      return true;
    // One and Many both keep their indices in indices_, so a single search serves them.
    case Kind::One:
    case Kind::Many:
      return std::find(indices_.begin(), indices_.end(), child_index) != indices_.end();
  }
  // Reached only if kind_ holds none of the listed values.
  return false;
}

std::vector<SchemeExclusion> each_dict_scheme(const ChildSelector& children) {
  std::vector<SchemeExclusion> rules;
  rules.reserve(kDictSchemeIds.size());
  for (const std::string_view name : kDictSchemeIds) rules.push_back({SchemeId{name}, children});
  return rules;
}

void write_scheme_type_name(DebugWriter& w, std::string_view text) { w.write(text); }

}  // namespace tarnel::compressor
