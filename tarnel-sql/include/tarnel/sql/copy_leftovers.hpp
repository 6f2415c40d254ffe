#pragma once
// What a COPY onto a file left when it was killed by SIGKILL: the empty
// `tmp_<name>` it held beside the file and the temporaries written under
// either name. Every writer onto the name removes them, not only the next
// COPY: a conversion too.

#include <string>

namespace tarnel::sql {

// Removes what a gone COPY onto `target` (or onto a link to it) left beside
// it; what a live one holds stays.
void remove_copy_leftovers_of(const std::string& target);

}  // namespace tarnel::sql
