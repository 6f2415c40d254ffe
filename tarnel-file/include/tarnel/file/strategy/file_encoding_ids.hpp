#pragma once
// The array encodings every written file lists first (in name order) and
// that the default leaf writer may store.

#include <vector>

#include "tarnel/session/id.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

// 32 identifiers, and "tarnel.patched" as the 33rd when the session's
// executor settings switch the experimental patched array on.
const std::vector<Id>& file_encoding_ids(const TarnelSession& session);

// Every encoding a file may hold, the experimental ones included: what the
// default leaf writer accepts before the file's own list is known.
const std::vector<Id>& writable_encoding_ids();

}  // namespace tarnel
