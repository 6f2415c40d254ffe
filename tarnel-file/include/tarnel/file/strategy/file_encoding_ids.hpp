#pragma once
// The array encodings every written file lists first (in name order) and
// that the default leaf writer may store.

#include <vector>

#include "tarnel/session/id.hpp"

namespace tarnel {

// 32 identifiers, and "tarnel.patched" as the 33rd when the experimental
// patched array is switched on; built once per process.
const std::vector<Id>& file_encoding_ids();

}  // namespace tarnel
