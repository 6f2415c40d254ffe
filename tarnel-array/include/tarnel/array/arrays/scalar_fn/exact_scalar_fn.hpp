#pragma once
// The exact-function matcher of the execute-parent adaptors: a parent that is
// a scalar-function array of one function, with that function's options.

#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

// The options of `array` when it is a scalar-function array of `F`, else
// null. The match is the encoding id, which such an array shares with its
// function; an array of another kind carrying that id (a file's encoding the
// session does not know) is an error, not a scalar-function array.
template <class F>
TarnelResult<const typename F::Options*> match_exact_scalar_fn(const ArrayRef& array) {
  if (array.encoding_id() != F::id()) return static_cast<const typename F::Options*>(nullptr);
  const ScalarFnData* data = array.data_if<ScalarFn>();
  if (data == nullptr) return TarnelError::other("ExactScalarFn matcher confirmed ScalarFnArray");
  return data->scalar_fn.template options_if<F>();
}

}  // namespace tarnel
