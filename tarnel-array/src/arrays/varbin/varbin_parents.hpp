#pragma once
// What the string encodings' parent rules and kernels need to know of their
// parents: the identifiers of the lazy parents (until those modules give
// their own), and the validity a mask parent leaves.

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/session/id.hpp"

namespace tarnel::varbin_detail {


// A row stays valid where `validity` has it valid and `mask` is true (a
// null mask entry hides its row like false).
TarnelResult<Validity> mask_validity(Validity validity, const ArrayRef& mask);

}  // namespace tarnel::varbin_detail
