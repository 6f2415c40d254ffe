// Slice: rows [start, stop) over the same codes bytes, lengths and table;
// reached through the parent-reduce rules (fsst_rules.cpp).
#include <tarnel/array/arrays/varbin/varbin.hpp>

#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst {

TarnelResult<std::optional<ArrayRef>> fsst_slice(const ArrayRef& array, uint64_t start, uint64_t stop) {
  const FSSTArray view = *FSSTArray::from_array(array);
  TN_ASSIGN_OR_RETURN(ArrayRef sliced_codes, view.codes().slice(start, stop));
  const std::optional<VarBinArray> codes = VarBinArray::from_array(sliced_codes);
  if (!codes) return TarnelError::other("cannot fail conversion");
  TN_ASSIGN_OR_RETURN(ArrayRef lengths, view.uncompressed_lengths().slice(start, stop));
  return std::optional<ArrayRef>(
      FSSTArray::new_with_table_unchecked(array.dtype(), view.table(), *codes, std::move(lengths)));
}

}  // namespace tarnel::fsst
