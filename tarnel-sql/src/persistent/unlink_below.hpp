#pragma once
// Removing a name below a COPY's target without ever going through a
// symbolic link below it: the target's content may hold links to folders
// elsewhere, and what they lead to is not the COPY's.

#include <string>
#include <string_view>

namespace tarnel::sql {

// Removes `below` (a path relative to the folder `base`), each folder on the
// way opened from the one above it without following a link, so that a link
// on the way fails it (ELOOP or ENOTDIR) and a link at its end is removed as
// a link. `flags` as unlinkat's: AT_REMOVEDIR removes an empty folder. Answers
// 0, or the errno of why not. Allocates nothing, so a destructor may call it.
int unlink_below(const std::string& base, std::string_view below, int flags) noexcept;

}  // namespace tarnel::sql
