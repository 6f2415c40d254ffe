// Some rows of a struct node: the node holds nothing of its own; each field,
// and the validity bits when it has them, is fetched for the same rows.

#include "struct_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel {
namespace {

TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("Struct children are placed by their count");
}

// As the plug-in reads them: the fields, after the validity when there is
// one child more than fields.
TarnelResult<ChildFetch> struct_child_fetch(const RowFetchInput& node, size_t index) {
  if (!node.dtype.is_struct()) return TarnelError::other(fmt::format("Expected a struct dtype, got {}", node.dtype));
  const StructFields& fields = node.dtype.as_struct_fields();
  const size_t n = fields.size();
  if (node.child_count != n && node.child_count != n + 1) {
    return TarnelError::other(fmt::format("Expected {} or {} children, found {}", n, n + 1, node.child_count));
  }
  std::vector<uint64_t> rows(node.rows.begin(), node.rows.end());
  const size_t first_field = node.child_count - n;
  if (index < first_field) return ChildFetch{DType::boolean(Nullability::NonNullable), node.len, std::move(rows)};
  if (index - first_field >= n) return TarnelError::other(fmt::format("A struct node has no child {}", index));
  TN_ASSIGN_OR_RETURN(DType field, fields.dtypes()[index - first_field].value());
  return ChildFetch{std::move(field), node.len, std::move(rows)};
}

constexpr RowFetchHook kStructRowFetch{.name = "Struct",
                                       .child_dtype = no_plain_child,
                                       .ranges = row_fetch::no_buffers,
                                       .cut = row_fetch::same_metadata,
                                       .child_fetch = struct_child_fetch};

}  // namespace

void register_struct_row_fetch(const EncodingTables& tables) { tables.row_fetch(Struct::id(), kStructRowFetch); }

}  // namespace tarnel
