// Some rows of a masked node: the node holds nothing of its own; its child
// and its validity are fetched for the same rows.

#include "masked_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel {
namespace {

// As the plug-in reads them: the child without nulls, then the validity.
TarnelResult<DType> masked_child(const DType& dtype, size_t index) {
  if (index == 0) return dtype.as_nonnullable();
  return row_fetch::validity_child(dtype, index - 1);
}

constexpr RowFetchHook kMaskedRowFetch{"Masked", masked_child, row_fetch::no_buffers, row_fetch::same_metadata};

}  // namespace

void register_masked_row_fetch(const EncodingTables& tables) { tables.row_fetch(Masked::id(), kMaskedRowFetch); }

}  // namespace tarnel
