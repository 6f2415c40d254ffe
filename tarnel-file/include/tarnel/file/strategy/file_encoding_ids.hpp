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
const std::vector<Id>& file_encoding_ids(bool with_patched);

}  // namespace tarnel
