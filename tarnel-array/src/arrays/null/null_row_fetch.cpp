// Some rows of a null node: nothing to read, its metadata as it is.

#include "null_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel {
namespace {

TarnelResult<DType> no_child(const DType&, size_t index) {
  return TarnelError::other(fmt::format("A null node has no child {}", index));
}

constexpr RowFetchHook kNullRowFetch{"Null", no_child, row_fetch::no_buffers, row_fetch::same_metadata};

}  // namespace

void register_null_row_fetch(const EncodingTables& tables) { tables.row_fetch(Null::id(), kNullRowFetch); }

}  // namespace tarnel
