/*
 * Folds boolean partials into a flag by logical and: one false makes it stay false, and a failed
 * conversion leaves it unchanged.
 */
#include "tarnel/array/aggregate_fn/bool_partial.hpp"

namespace tarnel {

TarnelResult<void> merge_bool_partial_and(bool& flag, Scalar partial) {
  TN_ASSIGN_OR_RETURN(bool value, std::move(partial).try_into_bool());
  flag = flag && value;
  return ok();
}

}  // namespace tarnel
