#pragma once
// Canonical forms whose validity is canonical too: executing an array makes
// the top array canonical, but its validity array, an extension's storage
// and nested children may still be lazy or encoded. These make them
// canonical as well; no value buffer is copied.

#include "tarnel/array/canonical/canonical.hpp"

namespace tarnel {

// The canonical form with its own validity canonical (a constant validity
// child read as AllValid or AllInvalid, any other executed), and an
// extension's storage treated the same way.
TarnelResult<Canonical> to_canonical_with_validity(ArrayRef array, ExecutionCtx& ctx);

// The same, applied to every nested child (struct fields, extension storage).
TarnelResult<Canonical> to_canonical_recursive(ArrayRef array, ExecutionCtx& ctx);

}  // namespace tarnel
