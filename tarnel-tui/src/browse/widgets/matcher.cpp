/*
 * Walks the name once, taking the earliest match for each search character, after a first pass
 * over the search text has settled whether case counts.
 */
#include "browse/widgets/matcher.hpp"

#include <cwctype>

#include "browse/term/cell_buffer.hpp"

namespace tarnel::tui::browse {
namespace {

char32_t folded(char32_t c) { return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c))); }

}  // namespace

// "ac" matches "Abc", but "Ac" does not match "abc". An empty search matches every name.
bool subsequence_match(std::string_view name, std::string_view search) {
  bool ignore_case = true;
  for (size_t pos = 0; pos < search.size();) {
    const char32_t c = next_code_point(search, pos);
    if (std::iswupper(static_cast<wint_t>(c)) || (c >= 'A' && c <= 'Z')) ignore_case = false;
  }
  // Never moves back, so "aa" needs two separate letters in the name.
  size_t at = 0;
  for (size_t pos = 0; pos < search.size();) {
    char32_t want = next_code_point(search, pos);
    if (ignore_case) want = folded(want);
    bool found = false;
    while (at < name.size()) {
      char32_t have = next_code_point(name, at);
      if (ignore_case) have = folded(have);
      if (have == want) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace tarnel::tui::browse
