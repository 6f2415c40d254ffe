#pragma once
// Whether the characters of a search text occur in a name in the same order.
// Smart case: the comparison ignores case unless the search text has an
// upper-case letter.

#include <string_view>

namespace tarnel::tui::browse {

bool subsequence_match(std::string_view name, std::string_view search);

}  // namespace tarnel::tui::browse
